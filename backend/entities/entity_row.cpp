#include "entities/entity_row.hpp"

#include "core/record_codec.hpp"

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

}  // namespace orvel_backend::models
