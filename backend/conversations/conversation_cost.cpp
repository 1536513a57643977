#include "conversations/conversation_cost.hpp"

#include <fmt/format.h>

#include "conversations/conversation_listing.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::conversation_cost {

namespace {

struct Totals {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t sessions = 0;
};

// The walk of the user's sessions below `$1`, from `start` on; `$2` is the user.
constexpr std::string_view kTreeSums =
    "WITH RECURSIVE tree AS ("
    "SELECT session_id, total_input_tokens, total_output_tokens FROM agent_sessions WHERE {} AND user_id = "
    "$2 "
    "UNION ALL "
    "SELECT s.session_id, s.total_input_tokens, s.total_output_tokens FROM agent_sessions s "
    "JOIN tree t ON s.parent_session_id = t.session_id WHERE s.user_id = $2) "
    "SELECT COALESCE(SUM(total_input_tokens), 0)::int8 AS input_tokens, "
    "COALESCE(SUM(total_output_tokens), 0)::int8 AS output_tokens, COUNT(*)::int8 AS sessions FROM tree";

Result<Totals> tree_totals(const db::Pool& pool, UserId user, const Uuid& conversation_id,
                           std::string_view start) {
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(connection->query_one(fmt::format(fmt::runtime(kTreeSums), start), conversation_id, user.value));
    return Totals{TRY(row.int64("input_tokens")), TRY(row.int64("output_tokens")),
                  TRY(row.int64("sessions"))};
}

Result<Totals> own_totals(const db::Pool& pool, UserId user, const Uuid& conversation_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "SELECT total_input_tokens::int8 AS input_tokens, total_output_tokens::int8 AS output_tokens "
        "FROM agent_sessions WHERE session_id = $1 AND user_id = $2",
        conversation_id, user.value));
    return Totals{TRY(row.int64("input_tokens")), TRY(row.int64("output_tokens")), 1};
}

}  // namespace

Result<models::ConversationCost> get_cost(const db::Pool& pool, UserId user, const Uuid& conversation_id,
                                          bool include_descendants) {
    auto totals = include_descendants ? TRY(tree_totals(pool, user, conversation_id, "session_id = $1"))
                                      : TRY(own_totals(pool, user, conversation_id));
    auto descendants = TRY(tree_totals(pool, user, conversation_id, "parent_session_id = $1"));
    return models::ConversationCost{totals.input_tokens, totals.output_tokens,     totals.sessions,
                                    include_descendants, descendants.input_tokens, descendants.output_tokens};
}

Result<std::vector<models::ConversationSummary>> list_child_sessions(const db::Pool& pool, UserId user,
                                                                     const Uuid& conversation_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT s.session_id, s.entry_point, s.entry_point_id, s.title, s.status, s.model, "
        "s.total_input_tokens::int8 AS total_input_tokens, s.total_output_tokens::int8 AS "
        "total_output_tokens, "
        "(extract(epoch FROM s.created_at) * 1000000)::int8 AS created_at, "
        "(extract(epoch FROM s.updated_at) * 1000000)::int8 AS updated_at, "
        "(extract(epoch FROM MAX(m.created_at)) * 1000000)::int8 AS last_message_at, "
        "COUNT(m.message_id)::int8 AS message_count "
        "FROM agent_sessions s LEFT JOIN agent_messages m ON m.session_id = s.session_id "
        "WHERE s.user_id = $1 AND s.parent_session_id = $2 GROUP BY s.session_id ORDER BY s.created_at ASC",
        user.value, conversation_id));
    std::vector<models::ConversationSummary> workers;
    for (const auto& row : result.rows()) workers.push_back(TRY(conversation_listing::summary_from_row(row)));
    return workers;
}

}  // namespace orvel_backend::services::conversation_cost
