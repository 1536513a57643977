#pragma once

// POST /api/orchestration/entity-types/{id}/rename-field: one field renamed
// in place, its stored values kept under the new name. A field-list PATCH
// cannot say "rename": it drops the old column and adds a new one.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

// Body {"old_name", "new_name"}; 200 with the updated EntityType. 400 for a
// field the type lacks, a taken or blank new name and a rename that other
// settings still block; 404 "not found" for another user's type.
Result<http::Response> rename_field(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
