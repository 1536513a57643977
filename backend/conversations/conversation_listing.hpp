#pragma once

// Listing and searching a user's conversations, and searching inside one.
// Search is PostgreSQL full-text search with the 'simple' configuration over
// conversation titles and the text blocks of messages (never tool calls,
// tool results or thinking); the search text is always a bound parameter,
// so % _ and quotes in it are ordinary characters.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversations/conversation_reading_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
class Row;
}  // namespace orvel_backend::db

namespace orvel_backend::services::conversation_listing {

inline constexpr std::int64_t kPageSize = 50;
inline constexpr std::int64_t kMatchingMessagesPerConversation = 3;

enum class ListOrder { LastActivity, Created };

// The list query after normalisation; see normalise_list_query.
struct ListFilter {
    std::optional<std::string> entry_point;
    std::optional<Uuid> entry_point_id;
    bool include_workers = false;
    std::optional<std::string> search;  // trimmed, never empty
    std::vector<std::string> statuses;  // empty: every status
    std::int64_t skip = 0;
    ListOrder order = ListOrder::LastActivity;
};

// "active, completed," → {"active", "completed"}; only commas → {}.
std::vector<std::string> parse_status_list(std::string_view text);
// A signed decimal with an optional sign and nothing else; anything that
// does not parse, zero and negatives are 0.
std::int64_t parse_skip(std::string_view text);
// Trimmed of Unicode white space; none when nothing is left.
std::optional<std::string> search_text(std::string_view text);
// Trimmed "created" orders by creation, anything else by last activity.
ListOrder parse_order(std::string_view text);

// One page (at most kPageSize entries) with the sub-agent usage, the latest
// workflow run and, when searching, the three best matching messages of
// each entry. At most four statements, whatever the page size.
Result<models::ConversationListPage> list_conversations(const db::Pool& pool, UserId user,
                                                        const ListFilter& filter);

// A summary from a row with the columns of the list statements (times as
// microseconds since the epoch); the optional keys stay unset.
Result<models::ConversationSummary> summary_from_row(const db::Row& row);

// Sub-agent model usage of the given conversations, models in name order.
Result<std::map<Uuid, std::vector<models::SubagentModelUsage>>> subagent_usage(const db::Pool& pool,
                                                                               const std::vector<Uuid>& ids);

// Every message of the conversation that matches, best first, older first
// among equal ranks. The caller checks ownership and trims the text.
Result<std::vector<models::MessageHit>> message_hits(const db::Pool& pool, const Uuid& conversation_id,
                                                     const std::string& search);

}  // namespace orvel_backend::services::conversation_listing
