#pragma once

// The name of an entity type's own row table. Native table names go into SQL
// text without parameters, so a name is accepted only in the two forms this
// program gives it: "et_" and the first 8 hex digits of the type's id, or,
// when another type's table already holds that name, "et_" and all 32 hex
// digits. Every statement that names a native table takes a NativeTable; a
// name read back from the database is checked again before it is used.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Connection;
}

namespace orvel_backend::services {

class NativeTable {
public:
    // The usual name of a type's table: "et_" and the id's first 8 hex digits.
    static NativeTable for_entity_type(const Uuid& entity_type_id);
    // The name taken when the usual one is held by another type's table:
    // "et_" and the whole id, which no other type can share.
    static NativeTable fallback_for_entity_type(const Uuid& entity_type_id);

    // A name as stored in custom_entity_types.table_name; anything but one
    // of the two forms above is refused.
    static Result<NativeTable> from_stored(std::string_view name);
    static bool is_valid_name(std::string_view name);

    // The name as it goes into SQL: lower-case ASCII letters, digits and "_"
    // only, so it needs no quoting.
    const std::string& name() const { return name_; }

    friend bool operator==(const NativeTable&, const NativeTable&) = default;
    friend auto operator<=>(const NativeTable&, const NativeTable&) = default;

private:
    explicit NativeTable(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// The name a new type's table gets: the usual one unless a relation of that
// name already exists, then the fallback; a conflict when both are taken.
// The table is then created without IF NOT EXISTS, so that two creations
// racing for one name cannot end up sharing a table.
Result<NativeTable> choose_native_table(db::Connection& connection, const Uuid& entity_type_id);

}  // namespace orvel_backend::services
