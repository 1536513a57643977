#include "conversations/conversation_listing.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "agent/session_row_reading.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::conversation_listing {

namespace row_reading = agent::row_reading;
using models::ConversationListItem;
using models::ConversationSummary;
using models::LatestWorkflowRun;
using models::MessageHit;
using models::SubagentModelUsage;

namespace {

// The ordering expressions are the only text spliced into a statement, and
// only these two constants ever are.
constexpr std::string_view kByCreation = "s.created_at DESC";
constexpr std::string_view kByLastActivity =
    "COALESCE((SELECT MAX(m.created_at) FROM agent_messages m WHERE m.session_id = "
    "s.session_id),s.created_at) DESC";

constexpr std::string_view kHeadlineOptions =
    "StartSel=<mark>, StopSel=</mark>, MaxWords=20, MinWords=10, MaxFragments=1";

std::string_view order_expression(ListOrder order) {
    return order == ListOrder::Created ? kByCreation : kByLastActivity;
}

std::string micros(std::string_view expression, std::string_view alias) {
    return fmt::format("(extract(epoch FROM {}) * 1000000)::int8 AS {}", expression, alias);
}

// $1 user, $2 statuses, $3 include workers, $4 entry point, $5 entry point
// id, $6 skip; the search text, when there is one, is $7.
std::string filters() {
    return fmt::format(
        "s.user_id = $1 AND (cardinality({0}) = 0 OR s.status = ANY({0})) "
        "AND ($3::bool OR s.parent_session_id IS NULL) AND ($4::text IS NULL OR s.entry_point = $4) "
        "AND ($5::uuid IS NULL OR s.entry_point_id = $5)",
        row_reading::array_parameter(2, "text", false));
}

std::string session_columns() {
    return fmt::format(
        "s.session_id, s.entry_point, s.entry_point_id, s.title, s.status, s.model, "
        "s.total_input_tokens::int8 AS total_input_tokens, s.total_output_tokens::int8 AS "
        "total_output_tokens, "
        "{}, {}",
        micros("s.created_at", "created_at"), micros("s.updated_at", "updated_at"));
}

std::string plain_page_statement(ListOrder order) {
    return fmt::format(
        "SELECT {}, {}, COUNT(m.message_id)::int8 AS message_count "
        "FROM agent_sessions s LEFT JOIN agent_messages m ON m.session_id = s.session_id "
        "WHERE {} GROUP BY s.session_id ORDER BY {}, s.session_id ASC LIMIT {} OFFSET $6",
        session_columns(), micros("MAX(m.created_at)", "last_message_at"), filters(), order_expression(order),
        kPageSize + 1);
}

std::string search_page_statement(ListOrder order) {
    constexpr std::string_view query = "(SELECT query FROM q)";
    return fmt::format(
        "WITH q AS (SELECT plainto_tsquery('simple', $7) AS query) "
        "SELECT {0}, {1}, "
        "(SELECT COUNT(*) FROM agent_messages m WHERE m.session_id = s.session_id)::int8 AS message_count, "
        "(CASE WHEN s.title_tsv @@ {2} THEN 1 ELSE 2 END)::int4 AS match_tier, "
        "GREATEST(CASE WHEN s.title_tsv @@ {2} THEN ts_rank(s.title_tsv, {2}) * 2.0 ELSE 0 END, "
        "COALESCE((SELECT MAX(ts_rank(m.content_tsv, {2})) FROM agent_messages m "
        "WHERE m.session_id = s.session_id AND m.content_tsv @@ {2}), 0))::float4 AS rank, "
        "(SELECT COUNT(*) FROM agent_messages m WHERE m.session_id = s.session_id "
        "AND m.content_tsv @@ {2})::int8 AS total_matches "
        "FROM agent_sessions s WHERE {3} AND (s.title_tsv @@ {2} OR EXISTS (SELECT 1 FROM agent_messages m "
        "WHERE m.session_id = s.session_id AND m.content_tsv @@ {2})) "
        "ORDER BY match_tier ASC, rank DESC, {4}, s.session_id ASC LIMIT {5} OFFSET $6",
        session_columns(),
        micros("(SELECT MAX(m.created_at) FROM agent_messages m WHERE m.session_id = s.session_id)",
               "last_message_at"),
        query, filters(), order_expression(order), kPageSize + 1);
}

nlohmann::json id_array(const std::vector<Uuid>& ids) {
    auto array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return array;
}

Result<std::map<Uuid, LatestWorkflowRun>> latest_workflow_runs(const db::Pool& pool,
                                                               const std::vector<Uuid>& ids) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT ids.id AS session_id, {}, {} FROM unnest({}) AS ids(id) "
                    "CROSS JOIN LATERAL (SELECT w.started_at, w.completed_at FROM unified_workflow_runs w "
                    "WHERE ids.id = ANY(w.session_ids) "
                    "ORDER BY w.completed_at DESC NULLS LAST, w.started_at DESC NULLS LAST LIMIT 1) r",
                    micros("r.started_at", "started_at"), micros("r.completed_at", "completed_at"),
                    row_reading::array_parameter(1, "uuid", false)),
        id_array(ids)));
    std::map<Uuid, LatestWorkflowRun> runs;
    for (const auto& row : result.rows())
        runs[TRY(row.uuid("session_id"))] =
            LatestWorkflowRun{TRY(row_reading::optional_time(row, "started_at")),
                              TRY(row_reading::optional_time(row, "completed_at"))};
    return runs;
}

Result<MessageHit> hit_from_row(const db::Row& row) {
    return MessageHit{TRY(row.uuid("message_id")), TRY(row.text("role")), TRY(row.text("headline")),
                      TRY(row_reading::time(row, "created_at"))};
}

Result<std::map<Uuid, std::vector<MessageHit>>> best_matching_messages(const db::Pool& pool,
                                                                       const std::vector<Uuid>& ids,
                                                                       const std::string& search) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "WITH q AS (SELECT plainto_tsquery('simple', $1) AS query), "
            "ranked AS (SELECT m.session_id, m.message_id, m.role, m.created_at, m.content, "
            "ROW_NUMBER() OVER (PARTITION BY m.session_id ORDER BY ts_rank(m.content_tsv, "
            "(SELECT query FROM q)) DESC, m.created_at ASC) AS position "
            "FROM agent_messages m WHERE m.session_id = ANY({}) AND m.content_tsv @@ (SELECT query FROM q)) "
            "SELECT session_id, message_id, role, {}, ts_headline('simple', "
            "COALESCE(agent_message_searchable_text(content), ''), plainto_tsquery('simple', $1), $3) "
            "AS headline FROM ranked WHERE position <= $4 ORDER BY session_id, position",
            row_reading::array_parameter(2, "uuid", false), micros("created_at", "created_at")),
        search, id_array(ids), kHeadlineOptions, kMatchingMessagesPerConversation));
    std::map<Uuid, std::vector<MessageHit>> hits;
    for (const auto& row : result.rows()) hits[TRY(row.uuid("session_id"))].push_back(TRY(hit_from_row(row)));
    return hits;
}

}  // namespace

std::vector<std::string> parse_status_list(std::string_view text) {
    std::vector<std::string> statuses;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto end = comma == std::string_view::npos ? text.size() : comma;
        auto piece = orvel_backend::text::trim(text.substr(start, end - start));
        if (!piece.empty()) statuses.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return statuses;
}

std::int64_t parse_skip(std::string_view text) {
    // from_chars takes a leading '-' but not '+'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value > 0 ? value : 0;
}

std::optional<std::string> search_text(std::string_view text) {
    auto trimmed = orvel_backend::text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

ListOrder parse_order(std::string_view text) {
    return orvel_backend::text::trim(text) == "created" ? ListOrder::Created : ListOrder::LastActivity;
}

Result<ConversationSummary> summary_from_row(const db::Row& row) {
    ConversationSummary summary;
    summary.session_id = TRY(row.uuid("session_id"));
    summary.entry_point = TRY(row.text("entry_point"));
    summary.entry_point_id = TRY(row.opt_uuid("entry_point_id"));
    summary.title = TRY(row.opt_text("title"));
    summary.status = TRY(row.text("status"));
    summary.model = TRY(row.text("model"));
    summary.message_count = TRY(row.int64("message_count"));
    summary.total_input_tokens = static_cast<std::int32_t>(TRY(row.int64("total_input_tokens")));
    summary.total_output_tokens = static_cast<std::int32_t>(TRY(row.int64("total_output_tokens")));
    summary.created_at = TRY(row_reading::time(row, "created_at"));
    summary.updated_at = TRY(row_reading::time(row, "updated_at"));
    summary.last_message_at = TRY(row_reading::optional_time(row, "last_message_at"));
    return summary;
}

Result<std::map<Uuid, std::vector<SubagentModelUsage>>> subagent_usage(const db::Pool& pool,
                                                                       const std::vector<Uuid>& ids) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "SELECT session_id, tool_output->>'model' AS model, COUNT(*)::BIGINT AS calls, "
            "COALESCE(SUM(input_tokens), 0)::BIGINT AS input_tokens, "
            "COALESCE(SUM(output_tokens), 0)::BIGINT AS output_tokens "
            "FROM agent_steps WHERE session_id = ANY({}) AND step_type = 'subagent_model_usage' "
            "AND tool_output ? 'model' GROUP BY session_id, tool_output->>'model' ORDER BY session_id, model",
            row_reading::array_parameter(1, "uuid", false)),
        id_array(ids)));
    std::map<Uuid, std::vector<SubagentModelUsage>> usage;
    for (const auto& row : result.rows())
        usage[TRY(row.uuid("session_id"))].push_back(
            SubagentModelUsage{TRY(row.text("model")), TRY(row.int64("calls")),
                               TRY(row.int64("input_tokens")), TRY(row.int64("output_tokens"))});
    return usage;
}

Result<models::ConversationListPage> list_conversations(const db::Pool& pool, UserId user,
                                                        const ListFilter& filter) {
    auto statuses = nlohmann::json(filter.statuses);
    auto page_rows = TRY([&]() -> Result<db::QueryResult> {
        auto connection = TRY(pool.acquire());
        if (!filter.search)
            return connection->execute(plain_page_statement(filter.order), user.value, statuses,
                                       filter.include_workers, filter.entry_point, filter.entry_point_id,
                                       static_cast<long long>(filter.skip));
        return connection->execute(search_page_statement(filter.order), user.value, statuses,
                                   filter.include_workers, filter.entry_point, filter.entry_point_id,
                                   static_cast<long long>(filter.skip), *filter.search);
    }());

    models::ConversationListPage page;
    auto rows = page_rows.rows();
    if (static_cast<std::int64_t>(rows.size()) > kPageSize) {
        rows.erase(rows.begin() + kPageSize, rows.end());
        auto next = filter.skip > std::numeric_limits<std::int64_t>::max() - kPageSize
                        ? std::numeric_limits<std::int64_t>::max()
                        : filter.skip + kPageSize;
        page.next_cursor = std::to_string(next);
    }
    std::vector<Uuid> ids;
    for (const auto& row : rows) {
        ConversationListItem item;
        item.summary = TRY(summary_from_row(row));
        if (filter.search) {
            item.extras.match_tier = TRY(row.int32("match_tier"));
            item.extras.rank = models::ShortFloat{static_cast<float>(TRY(row.float64("rank")))};
            item.extras.total_matches = TRY(row.int64("total_matches"));
        }
        ids.push_back(item.summary.session_id);
        page.items.push_back(std::move(item));
    }
    if (ids.empty()) return page;

    auto usage = TRY(subagent_usage(pool, ids));
    auto runs = TRY(latest_workflow_runs(pool, ids));
    auto hits = filter.search ? TRY(best_matching_messages(pool, ids, *filter.search))
                              : std::map<Uuid, std::vector<MessageHit>>();
    for (auto& item : page.items) {
        const auto& id = item.summary.session_id;
        if (auto found = usage.find(id); found != usage.end())
            item.summary.subagent_model_usage = found->second;
        if (auto found = runs.find(id); found != runs.end()) item.extras.workflow_run = found->second;
        if (auto found = hits.find(id); found != hits.end()) item.extras.matching_messages = found->second;
    }
    return page;
}

Result<std::vector<MessageHit>> message_hits(const db::Pool& pool, const Uuid& conversation_id,
                                             const std::string& search) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "WITH q AS (SELECT plainto_tsquery('simple', $1) AS query) "
            "SELECT m.message_id, m.role, {}, ts_headline('simple', "
            "COALESCE(agent_message_searchable_text(m.content), ''), (SELECT query FROM q), $3) AS headline "
            "FROM agent_messages m WHERE m.session_id = $2 AND m.content_tsv @@ (SELECT query FROM q) "
            "ORDER BY ts_rank(m.content_tsv, (SELECT query FROM q)) DESC, m.created_at ASC",
            micros("m.created_at", "created_at")),
        search, conversation_id, kHeadlineOptions));
    std::vector<MessageHit> hits;
    for (const auto& row : result.rows()) hits.push_back(TRY(hit_from_row(row)));
    return hits;
}

}  // namespace orvel_backend::services::conversation_listing
