#include "entities/custom_field_type.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "core/record_codec.hpp"
#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::models {

// The field table reads best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(CustomFieldType,
    required("type_id", &R::type_id),
    optional("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    required("base_type", &R::base_type),
    required("validation_rules", &R::validation_rules),
    required("display_config", &R::display_config),
    required("is_system", &R::is_system),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

// clang-format on

namespace {

// A custom type refines a built-in one: a base that names none would leave
// every field of the type without a kind to store and check its values by.
Result<void> check_base_type(const std::string& base_type) {
    if (field_type_from_name(base_type)) return {};
    std::vector<std::string_view> names;
    for (auto kind : all_field_types()) names.push_back(to_string(kind));
    return std::unexpected(AppError::bad_request(fmt::format(
        "base_type {} is not a field type; use one of: {}", text::debug_quote(base_type), fmt::join(names, ", "))));
}

}  // namespace

Result<void> validate(const CreateCustomFieldTypeRequest& request) {
    TRY(stored_text::refuse_nul_in_record(request));
    return check_base_type(request.base_type);
}

Result<void> validate(const UpdateCustomFieldTypeRequest& request) {
    TRY(stored_text::refuse_nul_in_record(request));
    return request.base_type ? check_base_type(*request.base_type) : Result<void>{};
}

}  // namespace orvel_backend::models
