#include "processes/tool_call_monitor_service.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"

namespace orvel_backend::services::tool_call_monitor_service {
namespace {

using models::ToolCallBreakdown;

// A call pairs with the first result carrying its id, or, recorded without
// one, with the first result after it; each branch follows its own index.
constexpr std::string_view kCallsOfWindow = R"sql(
SELECT * FROM (
  SELECT c.step_id AS call_step_id, c.session_id, s.title AS session_title, s.model, s.entry_point,
         c.tool_name, c.tool_use_id, c.step_order,
         (extract(epoch FROM c.created_at) * 1000000)::int8 AS created_at,
         c.tool_input AS arguments, r.duration_ms, (r.step_id IS NOT NULL) AS has_result,
         CASE WHEN jsonb_typeof(r.tool_output -> 'is_error') = 'boolean'
              THEN (r.tool_output ->> 'is_error')::boolean END AS is_error,
         r.tool_output ->> 'content' AS result_content,
         w.run_id, w.workflow_id, w.workflow_name, s.input_row_ids[1] AS row_id
  FROM agent_steps c
  JOIN agent_sessions s ON s.session_id = c.session_id
  LEFT JOIN LATERAL (
    (SELECT st.step_id, st.duration_ms, st.tool_output FROM agent_steps st
     WHERE c.tool_use_id IS NOT NULL AND st.session_id = c.session_id AND st.tool_use_id = c.tool_use_id
       AND st.step_type = 'tool_result'
     ORDER BY st.step_order LIMIT 1)
    UNION ALL
    (SELECT st.step_id, st.duration_ms, st.tool_output FROM agent_steps st
     WHERE c.tool_use_id IS NULL AND st.session_id = c.session_id AND st.step_order > c.step_order
       AND st.step_type = 'tool_result'
     ORDER BY st.step_order LIMIT 1)) r ON true
  LEFT JOIN LATERAL (
    SELECT ur.run_id, ur.workflow_id, uw.name AS workflow_name
    FROM unified_workflow_runs ur LEFT JOIN unified_workflows uw ON uw.workflow_id = ur.workflow_id
    WHERE c.session_id = ANY(ur.session_ids)
    ORDER BY ur.created_at, ur.run_id LIMIT 1) w ON true
  WHERE c.step_type = 'tool_call' AND s.user_id = $1
    AND c.created_at >= 'epoch'::timestamptz + $2::int8 * interval '1 microsecond'
    AND c.created_at <= 'epoch'::timestamptz + $3::int8 * interval '1 microsecond'
    AND ($4::uuid IS NULL OR c.session_id = $4::uuid)
    AND ($5::uuid IS NULL OR w.workflow_id = $5::uuid)
  ORDER BY c.created_at DESC, c.step_id
  LIMIT $6) calls
ORDER BY session_id, step_order
)sql";

Result<std::optional<std::int32_t>> optional_int(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index || row.is_null(*index)) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(static_cast<std::int32_t>(TRY(row.int64(*index))));
}

Result<std::optional<bool>> optional_bool(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index || row.is_null(*index)) return std::optional<bool>();
    return std::optional<bool>(TRY(row.boolean(column)));
}

Result<ToolCallRow> row_of(const db::Row& row) {
    ToolCallRow call;
    call.call_step_id = TRY(row.uuid("call_step_id"));
    call.session_id = TRY(row.uuid("session_id"));
    call.session_title = TRY(row.opt_text("session_title"));
    call.model = TRY(row.opt_text("model"));
    call.entry_point = TRY(row.text("entry_point"));
    call.tool_name = TRY(row.opt_text("tool_name")).value_or("");
    call.tool_use_id = TRY(row.opt_text("tool_use_id"));
    call.step_order = TRY(row.int32("step_order"));
    call.created_at = UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    call.arguments = TRY(row.opt_json("arguments"));
    call.duration_ms = TRY(optional_int(row, "duration_ms"));
    call.has_result = TRY(row.boolean("has_result"));
    call.is_error = TRY(optional_bool(row, "is_error"));
    call.result_content = TRY(row.opt_text("result_content"));
    call.run_id = TRY(row.opt_uuid("run_id"));
    call.workflow_id = TRY(row.opt_uuid("workflow_id"));
    call.workflow_name = TRY(row.opt_text("workflow_name"));
    call.row_id = TRY(row.opt_uuid("row_id"));
    return call;
}

std::string status_of(const ToolCallRow& row) {
    if (!row.has_result) return "pending";
    if (row.is_error.value_or(false)) return "error";
    if (row.result_content && row.result_content->find("pending_approval") != std::string::npos)
        return "pending_approval";
    return "success";
}

// Fills the kind, the MCP fields and the arguments; gives the identity that
// keys the call's retry chain.
std::string attribute(ToolCallRecord& record, const ToolCallRow& row,
                      const std::vector<McpServerEntry>& servers) {
    const auto& name = row.tool_name;
    if (auto split = name.find("__"); split != std::string::npos && !servers.empty()) {
        auto prefix = name.substr(0, split);
        auto server =
            std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.slug == prefix; });
        if (server != servers.end()) {
            record.tool_kind = "mcp";
            record.mcp_server_id = server->mcp_server_id;
            record.mcp_server_name = server->name;
            record.mcp_tool = name.substr(split + 2);
            record.arguments = row.arguments;
            return server->slug + "__" + *record.mcp_tool;
        }
    }
    if (name == "call_mcp_tool" && row.arguments && row.arguments->is_object()) {
        const auto& input = *row.arguments;
        if (auto tool = input.find("tool_name"); tool != input.end() && tool->is_string()) {
            record.tool_kind = "mcp";
            record.mcp_tool = tool->get<std::string>();
            auto arguments = input.find("arguments");
            record.arguments = arguments != input.end() ? *arguments : input;
            std::optional<Uuid> server_id;
            if (auto id = input.find("mcp_server_id"); id != input.end() && id->is_string())
                server_id = Uuid::parse(id->get<std::string>());
            auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& s) {
                return server_id && s.mcp_server_id == *server_id;
            });
            if (server == servers.end()) return "call_mcp_tool::" + *record.mcp_tool;
            record.mcp_server_id = server->mcp_server_id;
            record.mcp_server_name = server->name;
            return server->mcp_server_id.to_string() + "::" + *record.mcp_tool;
        }
    }
    record.tool_kind = "builtin";
    record.arguments = row.arguments;
    return name;
}

// s[min(n - 1, round(q * (n - 1)))] of the known durations, halves away from zero.
std::int64_t percentile(std::vector<std::int64_t> durations, double q) {
    if (durations.empty()) return 0;
    std::sort(durations.begin(), durations.end());
    auto last = durations.size() - 1;
    auto index = static_cast<std::size_t>(std::llround(q * static_cast<double>(last)));
    return durations[std::min(last, index)];
}

double rate(std::int64_t part, std::int64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// One breakdown entry per key, in order of first appearance, then by calls.
template <class KeyOf>
std::vector<ToolCallBreakdown> breakdown(const std::vector<ToolCallRecord>& records, KeyOf key_of) {
    struct Group {
        ToolCallBreakdown entry;
        std::vector<std::int64_t> durations;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index_of;
    for (const auto& record : records) {
        auto key = key_of(record);
        if (!key) continue;
        auto [found, is_new] = index_of.try_emplace(key->first, groups.size());
        if (is_new) groups.push_back(Group{ToolCallBreakdown{.key = key->first, .label = key->second}, {}});
        auto& group = groups[found->second];
        ++group.entry.calls;
        if (record.status == "error") ++group.entry.error_count;
        if (record.duration_ms) group.durations.push_back(*record.duration_ms);
    }
    std::vector<ToolCallBreakdown> out;
    for (auto& group : groups) {
        group.entry.error_rate = rate(group.entry.error_count, group.entry.calls);
        group.entry.p95_latency_ms = percentile(std::move(group.durations), 0.95);
        out.push_back(std::move(group.entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.calls > b.calls; });
    return out;
}

}  // namespace

std::string server_slug(std::string_view name) {
    std::string slug;
    bool pending_separator = false;
    for (char c : text::to_lower_ascii(name)) {
        bool is_word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!is_word) {
            pending_separator = !slug.empty();
            continue;
        }
        if (pending_separator) slug += '_';
        pending_separator = false;
        slug += c;
    }
    return slug.empty() ? "mcp" : slug;
}

Result<std::vector<McpServerEntry>> list_mcp_server_names(const db::Pool& pool, const Uuid& user_id) {
    auto conn = TRY(pool.acquire());
    auto rows = TRY(conn->execute("SELECT mcp_server_id, name FROM mcp_servers WHERE user_id = $1", user_id));
    std::vector<McpServerEntry> servers;
    for (const auto& row : rows.rows()) {
        auto name = TRY(row.text("name"));
        auto slug = server_slug(name);
        servers.push_back(McpServerEntry{std::move(name), std::move(slug), TRY(row.uuid("mcp_server_id"))});
    }
    return servers;
}

Result<ToolCallWindow> list_tool_calls(const db::Pool& pool, const Uuid& user_id,
                                       const ToolCallFilter& filter) {
    auto conn = TRY(pool.acquire());
    auto rows = TRY(conn->execute(
        kCallsOfWindow, user_id, static_cast<long long>(filter.since.time_since_epoch().count()),
        static_cast<long long>(filter.until.time_since_epoch().count()), filter.session_id,
        filter.workflow_id, static_cast<long long>(kWindowCallCap + 1)));
    ToolCallWindow window;
    for (const auto& row : rows.rows()) window.rows.push_back(TRY(row_of(row)));
    if (static_cast<std::int64_t>(window.rows.size()) > kWindowCallCap) {
        // The extra row is the oldest one: it only tells that there are more.
        auto oldest =
            std::min_element(window.rows.begin(), window.rows.end(), [](const auto& a, const auto& b) {
                return std::tie(a.created_at, b.call_step_id) < std::tie(b.created_at, a.call_step_id);
            });
        window.rows.erase(oldest);
        window.truncated = true;
    }
    return window;
}

std::vector<ToolCallRecord> build_records(std::vector<ToolCallRow> rows,
                                          const std::vector<McpServerEntry>& servers) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::tie(a.session_id, a.step_order) < std::tie(b.session_id, b.step_order);
    });
    struct ChainEnd {
        std::int32_t attempt;
        Uuid root;
        bool is_error;
    };
    std::map<std::pair<Uuid, std::string>, ChainEnd> chains;
    std::vector<ToolCallRecord> records;
    records.reserve(rows.size());
    for (auto& row : rows) {
        ToolCallRecord record;
        record.status = status_of(row);
        auto identity = attribute(record, row, servers);
        auto& chain = chains[{row.session_id, identity}];
        bool continues = chain.attempt > 0 && chain.is_error;
        record.attempt_number = continues ? chain.attempt + 1 : 1;
        record.chain_root_id = continues ? chain.root : row.call_step_id;
        record.is_retry = record.attempt_number > 1;
        chain = ChainEnd{record.attempt_number, record.chain_root_id, record.status == "error"};

        record.call_step_id = row.call_step_id;
        record.session_id = row.session_id;
        record.session_title = std::move(row.session_title);
        record.model = std::move(row.model);
        record.entry_point = std::move(row.entry_point);
        record.tool_name = std::move(row.tool_name);
        record.run_id = row.run_id;
        record.workflow_id = row.workflow_id;
        record.workflow_name = std::move(row.workflow_name);
        record.row_id = row.row_id;
        record.created_at = row.created_at;
        record.duration_ms = row.duration_ms;
        record.result_content = std::move(row.result_content);
        record.tool_use_id = std::move(row.tool_use_id);
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    return records;
}

std::vector<ToolCallRecord> apply_filters(std::vector<ToolCallRecord> records, const ToolCallFilter& filter) {
    auto search = filter.search.transform([](const std::string& text) { return text::to_lower_ascii(text); });
    auto is_kept = [&](const ToolCallRecord& record) {
        if (filter.mcp_only && record.tool_kind != "mcp") return false;
        if (filter.server &&
            (!record.mcp_server_name || server_slug(*record.mcp_server_name) != *filter.server))
            return false;
        if (filter.tool && record.tool_name != *filter.tool) return false;
        if (filter.status && record.status != *filter.status) return false;
        if (search) {
            bool in_name = text::to_lower_ascii(record.tool_name).find(*search) != std::string::npos;
            bool in_result = record.result_content &&
                             text::to_lower_ascii(*record.result_content).find(*search) != std::string::npos;
            if (!in_name && !in_result) return false;
        }
        return true;
    };
    std::erase_if(records, [&](const auto& record) { return !is_kept(record); });
    return records;
}

models::ToolCallList page(std::vector<ToolCallRecord> records, const ToolCallFilter& filter) {
    models::ToolCallList list;
    list.total = static_cast<std::int64_t>(records.size());
    auto offset = static_cast<std::size_t>(std::max<std::int64_t>(0, filter.offset));
    auto limit = static_cast<std::size_t>(filter.limit <= 0 ? 100 : filter.limit);
    if (offset < records.size()) {
        auto end = records.size() - offset <= limit ? records.end() : records.begin() + offset + limit;
        list.calls.assign(std::make_move_iterator(records.begin() + offset), std::make_move_iterator(end));
    }
    return list;
}

models::ToolCallStats compute_stats(const std::vector<ToolCallRecord>& records) {
    models::ToolCallStats stats;
    std::vector<std::int64_t> durations;
    struct Chain {
        std::int32_t highest = 0;
        std::string status;
    };
    std::map<Uuid, Chain> chains;
    for (const auto& record : records) {
        ++stats.total_calls;
        if (record.tool_kind == "mcp") ++stats.mcp_calls;
        if (record.status == "error") ++stats.error_count;
        if (record.duration_ms) durations.push_back(*record.duration_ms);
        auto& chain = chains[record.chain_root_id];
        if (record.attempt_number >= chain.highest) chain = Chain{record.attempt_number, record.status};
    }
    stats.error_rate = rate(stats.error_count, stats.total_calls);
    stats.p50_latency_ms = percentile(durations, 0.5);
    stats.p95_latency_ms = percentile(std::move(durations), 0.95);
    for (const auto& [root, chain] : chains) {
        ++stats.chains_total;
        if (chain.highest > 1) ++stats.chains_with_retries;
        if (chain.highest > 1 && chain.status == "success") ++stats.recovered_chains;
        if (chain.status == "error") ++stats.hard_failed_chains;
    }
    stats.retry_rate = rate(stats.chains_with_retries, stats.chains_total);
    using Key = std::optional<std::pair<std::string, std::string>>;
    stats.by_server = breakdown(records, [](const ToolCallRecord& record) -> Key {
        if (!record.mcp_server_name) return std::nullopt;
        return std::pair{server_slug(*record.mcp_server_name), *record.mcp_server_name};
    });
    stats.by_tool = breakdown(records, [](const ToolCallRecord& record) -> Key {
        return std::pair{record.tool_name, record.tool_name};
    });
    stats.by_workflow = breakdown(records, [](const ToolCallRecord& record) -> Key {
        if (!record.workflow_id) return std::nullopt;
        auto id = record.workflow_id->to_string();
        return std::pair{id, record.workflow_name.value_or(id)};
    });
    return stats;
}

}  // namespace orvel_backend::services::tool_call_monitor_service
