#pragma once

// Importing a seed bundle into a user's workspace: its custom field types,
// groups, entity types (each created with its table, or matched to a type of
// the same name and schema) with their rows, and the relationships between
// them. Everything is matched by name, so importing the same bundle again
// adds nothing: taken names are skipped with a warning, rows equal to stored
// ones are skipped, and a relationship that already joins the two types
// under its name is not made twice.
//
// The import runs step by step without one transaction; a failing step ends
// it with its error and what was written before stays.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "entities/entity_type.hpp"
#include "entities/seed_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::models {

enum class SeedImportMode { Merge, SkipDuplicates, Replace };
MORVEX_ENUM(SeedImportMode);

struct RowImportCounts {
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t skipped = 0;
};

struct SeedImportResult {
    std::uint64_t groups_created = 0;
    std::uint64_t entity_types_created = 0;
    std::uint64_t entity_types_merged = 0;
    std::uint64_t rows_created = 0;
    std::uint64_t rows_updated = 0;
    std::uint64_t rows_skipped = 0;
    std::uint64_t relationships_created = 0;
    std::uint64_t custom_field_types_created = 0;
    std::vector<std::string> warnings;  // one per item skipped or merged, in the order met
};
MORVEX_RECORD(SeedImportResult);

}  // namespace orvel_backend::models

namespace orvel_backend::services::seed_service {

using orvel_backend::UserId;

// BadRequest "Unsupported seed version: N. Expected 1 or 2." before anything
// is read or written.
Result<models::SeedImportResult> import_seed(const db::Pool& pool, UserId user,
                                             const models::SeedExport& bundle, models::SeedImportMode mode);

// The rows of one bundle entity type into the user's type, by mode: "merge"
// updates the stored row with the same match key (the type's
// match_key_fields) and creates the rest, or, without a match key, acts as
// "skip_duplicates"; "skip_duplicates" skips rows whose fingerprint equals a
// stored row's or an earlier seed row's; "replace" deletes the user's rows of
// the type first.
Result<models::RowImportCounts> import_seed_rows(const db::Pool& pool, UserId user,
                                                 const models::EntityType& entity_type,
                                                 const std::vector<nlohmann::json>& rows,
                                                 models::SeedImportMode mode);

// The text a value takes part in matching with: a string trimmed (none when
// nothing remains), null and absence none, anything else its compact JSON.
std::optional<std::string> value_key_text(const nlohmann::json* value);

// Two rows are duplicates when these are equal: the key texts of the row's
// values of every field that is not a default column, sorted by name.
std::string row_fingerprint(const nlohmann::json& row, const models::entity_type::FieldDefinitions& fields);

// Whether two stored field definition lists describe the same schema: the
// same fields in the same order, compared on their name, type, required
// flag, options, referenced type, cardinality, validation and custom type.
bool field_definitions_match(const nlohmann::json& stored, const nlohmann::json& carried);

}  // namespace orvel_backend::services::seed_service
