#pragma once

// A conversation's entity-type scope after creation: setting one type's place
// (none, read, write or both) and widening the scope with a list of types.
// Both store the new lists, end any row focus, record a step and answer with
// the lists as stored.

#include <vector>

#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::routes::agent {

struct ScopeLists {
    std::vector<Uuid> input_entity_type_ids;
    std::vector<Uuid> output_entity_type_ids;
};

// The lists after giving `entity_type_id` the place `mode`: a side that
// loses the type loses every occurrence; a side that gains it appends it
// unless present; nothing is reordered.
ScopeLists apply_scope_mode(ScopeLists lists, const Uuid& entity_type_id, models::ScopeMode mode);
// The lists with each id appended, in order, to the sides of `mode` that do
// not hold it yet.
ScopeLists apply_scope_extension(ScopeLists lists, const std::vector<Uuid>& entity_type_ids,
                                 models::ScopeExtensionMode mode);

// Not found "not found" for a conversation that is missing or another
// user's; bad request for a type to be added that is not the user's.
Result<models::ScopeChangeResponse> set_scope_mode_inner(const AppState& state, UserId user,
                                                         const Uuid& conversation_id,
                                                         const models::SetScopeModeRequest& request);
Result<models::ScopeChangeResponse> extend_scope_inner(const AppState& state, UserId user,
                                                       const Uuid& conversation_id,
                                                       const models::ExtendScopeRequest& request);

}  // namespace orvel_backend::routes::agent
