#pragma once

// Per user and entity type, the settings of the type's table view: the
// reducers shown under each column. Kept in the database so that the agent
// computes the summaries the user sees. Only the owner of the type reads or
// writes them; another user's type reads as not found.

#include <nlohmann/json.hpp>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "entities/aggregate_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::view_settings_service {

// The stored settings, or an unstored default (no reducers, both times now).
Result<models::EntityTypeViewSettings> get_view_settings(const db::Pool& pool, UserId user,
                                                         EntityTypeId entity_type);

// Replaces the stored reducers whole. The value must be an object of arrays
// of texts (BadRequest naming the first faulty column in byte order); the
// reducer names themselves are checked only when values are computed.
Result<models::EntityTypeViewSettings> upsert_view_settings(const db::Pool& pool, UserId user,
                                                            EntityTypeId entity_type,
                                                            const nlohmann::json& column_reducers);

}  // namespace orvel_backend::services::view_settings_service
