#pragma once

// Token totals of a conversation and of the worker sessions below it (to any
// depth), and its direct workers. Every session summed or listed is the
// user's own.

#include <vector>

#include "conversations/conversation_reading_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::conversation_cost {

// With `include_descendants` the sums cover the conversation and every
// descendant; the descendant sums never include the conversation itself.
Result<models::ConversationCost> get_cost(const db::Pool& pool, UserId user, const Uuid& conversation_id,
                                          bool include_descendants);

// The direct workers of the conversation, oldest first, every status.
Result<std::vector<models::ConversationSummary>> list_child_sessions(const db::Pool& pool, UserId user,
                                                                     const Uuid& conversation_id);

}  // namespace orvel_backend::services::conversation_cost
