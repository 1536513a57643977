#pragma once

// Renaming one field of an entity type. A field's name is also its key in
// stored row data, its column in the type's native table and a name that
// other settings point at, so a rename either rewrites every reference it
// knows how to rewrite, in one transaction, or is refused with a message
// that names each reference it cannot rewrite.
//
// Rewritten: the type's own definitions (the field, visibility conditions
// that test it, reference fields that point at it from this or another
// type), primary_geo_field and validity_window, the relationships and watch
// rules that name it, the conditions of the type's named aggregates, the
// column reducers of its view settings, the keys of rows kept in
// custom_entity_rows and the column of its native table.
//
// Refused, naming each: formulas that mention the name, match_key_fields and
// mcp_response_fields entries, prompt templates whose output mappings name
// it, and saved views whose configuration mentions it. Those are free text
// or owned by the interface, so the user has to change them by hand.

#include <string_view>

#include "core/result.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::entity_type_service {

inline constexpr std::string_view kRenameChangeType = "rename_column";

// Whether `old_name` may be renamed to `new_name`; writes nothing. Refused
// with BadRequest: an empty or blank new name, a name that is not UTF-8 or
// holds a NUL, a system-managed field, an old name that is no field of the
// type (names compare exactly), a new name that another field already has
// (ASCII case ignored) or whose column another field already uses, and a
// field that
// something listed above still names ("Rename refused — the following
// dependents reference '<old>':" and one "- " line per dependent). NotFound
// "not found" for a type that is not the user's. A dependent count that the
// database fails is logged and counts as none.
Result<void> check_rename_dependents(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                     std::string_view old_name, std::string_view new_name);

// Renames the field, with every rewrite listed above, in one transaction
// that holds the type's row lock from the check to the commit, so that no
// other writer of the type's definitions can slip in between. A native
// column rename that PostgreSQL refuses gives BadRequest "Postgres rejected
// RENAME COLUMN '<old>' → '<new>': <error>" and nothing of the rename stays.
// The "rename_column" history entry is written in the rename's transaction:
// a rename that cannot be recorded is not made.
// Returns the type as stored by the rename.
Result<models::EntityType> rename_field(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                        std::string_view old_name, std::string_view new_name);

}  // namespace orvel_backend::services::entity_type_service
