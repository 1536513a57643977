#include "entities/field_mapping_entry.hpp"

#include "core/record_codec.hpp"
#include "entities/unit_variant_enum.hpp"

namespace orvel_backend::models {

MORVEX_UNIT_VARIANT_ENUM_VALUES(Coercion, {Text, "text"}, {Number, "number"}, {Integer, "integer"},
                                {Boolean, "boolean"}, {Date, "date"}, {Datetime, "datetime"})
MORVEX_UNIT_VARIANT_ENUM_VALUES(GeneratedValue, {Datetime, "datetime"}, {Date, "date"}, {Uuid, "uuid"},
                                {RunId, "run_id"})

MORVEX_RECORD_FIELDS(FieldMappingEntry, optional("source_path", &R::source_path).omit_when_absent(),
                     required("target_field", &R::target_field),
                     optional("coercion", &R::coercion).omit_when_absent(),
                     optional("value", &R::value).omit_when_absent(),
                     optional("generated", &R::generated).omit_when_absent())

}  // namespace orvel_backend::models
