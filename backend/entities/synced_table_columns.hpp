#pragma once

// Which fields of an entity type become columns of a row pulled in by sync
// into the type's native table. The system columns every native table has
// are never written as fields; a field whose name would collide with one
// already gets the "f_" column of the table's creation, so the same name
// maps to the same column on both paths.

#include <string>
#include <vector>

#include "entities/entity_type.hpp"

namespace orvel_backend::services::sync_service {

// A field and the native-table column its value goes to.
struct SyncedColumn {
    std::string field_name;
    std::string column_name;
    bool operator==(const SyncedColumn&) const = default;
};

// False when the field's sanitised column name is one of the native table's
// system columns (compared byte for byte).
bool is_field_column(const models::FieldDefinition& field);

// The columns a pulled row's field values are written to, in the order of
// the definitions: every field that is not a default column and passes
// is_field_column.
std::vector<SyncedColumn> synced_field_columns(const std::vector<models::FieldDefinition>& fields);

}  // namespace orvel_backend::services::sync_service
