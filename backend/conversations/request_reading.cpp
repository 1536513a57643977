#include "conversations/request_reading.hpp"

#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

Result<void> require_own_conversation(const db::Pool& pool, const Uuid& conversation_id, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT 1 FROM agent_sessions WHERE session_id = $1 AND user_id = $2", conversation_id, user.value));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    return {};
}

}  // namespace orvel_backend::routes::agent
