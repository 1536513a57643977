#include "entities/entity_row.hpp"

#include <fmt/format.h>

#include "core/record_codec.hpp"
#include "core/text.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(EntityRow, required("row_id", &R::row_id),
                     required("entity_type_id", &R::entity_type_id), required("user_id", &R::user_id),
                     required("data", &R::data), required("source", &R::source),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at),
                     required("field_metadata", &R::field_metadata),
                     optional("document", &R::document).omit_when_absent())

MORVEX_RECORD_FIELDS(CreateEntityRowRequest, required("data", &R::data),
                     optional("document", &R::document).omit_when_absent())

MORVEX_RECORD_FIELDS(UpdateEntityRowRequest, optional("data", &R::data),
                     optional("document", &R::document).omit_when_absent(),
                     optional("expected_updated_at", &R::expected_updated_at).omit_when_absent())

Result<std::optional<UtcTime>> expected_updated_at(const UpdateEntityRowRequest& request) {
    if (!request.expected_updated_at) return std::optional<UtcTime>();
    const auto& text = *request.expected_updated_at;
    auto instant = record::read<UtcTime>(
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!instant)
        return std::unexpected(AppError::bad_request(fmt::format(
            "expected_updated_at {} is not an RFC 3339 date and time such as 2024-06-30T10:00:00.123Z",
            text::debug_quote(text))));
    return std::optional<UtcTime>(*instant);
}

}  // namespace orvel_backend::models
