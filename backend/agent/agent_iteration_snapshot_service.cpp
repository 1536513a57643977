#include "agent/agent_iteration_snapshot_service.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "agent/session_row_reading.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::agent_iteration_snapshot_service {
namespace {

namespace rows = agent::row_reading;

constexpr std::array<std::string_view, 4> kCaptureOnValues = {"1", "true", "yes", "on"};

bool process_capture_switch() {
    static const bool is_on = capture_switch_from(env::get(kCaptureVariable));
    return is_on;
}

// 64-bit FNV-1a: stable across processes and builds, unlike std::hash, so
// that equal tool sets compare equal from one run to the next.
struct Fnv1a {
    std::uint64_t state = 0xcbf29ce484222325ULL;
    void add(std::string_view bytes) {
        for (unsigned char byte : bytes) {
            state ^= byte;
            state *= 0x100000001b3ULL;
        }
    }
};

std::string summary_columns() {
    return fmt::format(
        "snapshot_id, session_id, turn_id, iteration, {}, model, cache_checkpoint_index, "
        "within_turn_cache_index, "
        "est_system_tokens, est_tools_tokens, est_messages_tokens, est_total_tokens, collapsed_blocks, "
        "collapsed_chars, actual_input_tokens, actual_output_tokens, actual_cache_creation_tokens, "
        "actual_cache_read_tokens, stop_reason, {}, capture_version, tools_digest",
        rows::time_column("captured_at"), rows::time_column("completed_at"));
}

std::string snapshot_columns() {
    return summary_columns() + ", system_prompt, messages, tools_full";
}

// Fills the fields the two records share.
template <class Record>
Result<Record> common_from_row(const db::Row& row) {
    Record record;
    record.snapshot_id = TRY(row.uuid("snapshot_id"));
    record.session_id = TRY(row.uuid("session_id"));
    record.turn_id = TRY(row.uuid("turn_id"));
    record.iteration = TRY(row.int32("iteration"));
    record.captured_at = TRY(rows::time(row, "captured_at"));
    record.model = TRY(row.text("model"));
    record.cache_checkpoint_index = TRY(rows::optional_int32(row, "cache_checkpoint_index"));
    record.within_turn_cache_index = TRY(rows::optional_int32(row, "within_turn_cache_index"));
    record.est_system_tokens = TRY(row.int32("est_system_tokens"));
    record.est_tools_tokens = TRY(row.int32("est_tools_tokens"));
    record.est_messages_tokens = TRY(row.int32("est_messages_tokens"));
    record.est_total_tokens = TRY(row.int32("est_total_tokens"));
    record.collapsed_blocks = TRY(row.int32("collapsed_blocks"));
    record.collapsed_chars = TRY(row.int32("collapsed_chars"));
    record.actual_input_tokens = TRY(rows::optional_int32(row, "actual_input_tokens"));
    record.actual_output_tokens = TRY(rows::optional_int32(row, "actual_output_tokens"));
    record.actual_cache_creation_tokens = TRY(rows::optional_int32(row, "actual_cache_creation_tokens"));
    record.actual_cache_read_tokens = TRY(rows::optional_int32(row, "actual_cache_read_tokens"));
    record.stop_reason = TRY(row.opt_text("stop_reason"));
    record.completed_at = TRY(rows::optional_time(row, "completed_at"));
    record.capture_version = static_cast<std::int16_t>(TRY(row.int32("capture_version")));
    record.tools_digest = TRY(row.json("tools_digest"));
    return record;
}

Result<ContextSnapshot> snapshot_from_row(const db::Row& row) {
    auto snapshot = TRY(common_from_row<ContextSnapshot>(row));
    snapshot.system_prompt = TRY(row.text("system_prompt"));
    snapshot.messages = TRY(row.json("messages"));
    snapshot.tools_full = TRY(row.opt_json("tools_full"));
    return snapshot;
}

nlohmann::json json_array_of(const auto& values) {
    auto array = nlohmann::json::array();
    for (const auto& value : values) {
        nlohmann::json element;
        to_json(element, value);
        array.push_back(std::move(element));
    }
    return array;
}

// Whether the session's newest snapshot has the same text schema_hash. A
// failed read counts as a change: storing the list again loses nothing.
bool has_same_tools_as_previous(db::Connection& connection, const PreCallSnapshot& snapshot) {
    auto hash = snapshot.tools_digest.is_object() ? snapshot.tools_digest.find("schema_hash")
                                                  : snapshot.tools_digest.end();
    if (!snapshot.tools_digest.is_object() || hash == snapshot.tools_digest.end() || !hash->is_string())
        return false;
    auto previous = connection.query_opt(
        "SELECT tools_digest -> 'schema_hash' AS schema_hash FROM agent_iteration_snapshots "
        "WHERE session_id = $1 ORDER BY captured_at DESC, iteration DESC LIMIT 1",
        snapshot.session_id);
    if (!previous || !*previous) return false;
    auto previous_hash = (*previous)->opt_json("schema_hash");
    return previous_hash && *previous_hash && (*previous_hash)->is_string() && **previous_hash == *hash;
}

}  // namespace

bool capture_switch_from(const std::optional<std::string>& value) {
    if (!value || !text::is_valid_utf8(*value)) return true;
    auto word = text::to_lower_ascii(text::trim(*value));
    return std::ranges::find(kCaptureOnValues, word) != kCaptureOnValues.end();
}

bool capture_enabled(const db::Pool& pool, const std::optional<Uuid>& session_id) {
    if (!session_id || !process_capture_switch()) return false;
    auto flag = [&]() -> Result<bool> {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->query_opt(
            "SELECT capture_snapshots FROM agent_sessions WHERE session_id = $1", *session_id));
        if (!row) return false;
        return row->boolean("capture_snapshots");
    }();
    if (flag) return *flag;
    log::emit(log::Level::Warn, kLogTarget, "failed to read capture_snapshots flag, treating as disabled",
              {log::field("error", flag.error().fmt()), log::field("session_id", *session_id)});
    return false;
}

nlohmann::json tools_digest(const std::vector<llm_core::ToolDefinition>& definitions) {
    auto sorted = llm_core::sorted_by_name(definitions);
    Fnv1a hash;
    std::size_t chars = 0;
    auto names = nlohmann::json::array();
    for (const auto& definition : sorted) {
        auto text = llm_core::to_json_text(definition);
        chars += text.size();
        hash.add(text);
        hash.add("\xff");
        names.push_back(definition.name);
    }
    return {{"names", std::move(names)},
            {"schema_hash", std::to_string(hash.state)},
            {"tool_chars", chars},
            {"tool_count", sorted.size()}};
}

Result<Uuid> record_pre_call(const db::Pool& pool, const PreCallSnapshot& snapshot) {
    auto inserted = [&]() -> Result<Uuid> {
        auto connection = TRY(pool.acquire());
        std::optional<nlohmann::json> tools_full;
        if (!has_same_tools_as_previous(*connection, snapshot))
            tools_full = json_array_of(llm_core::sorted_by_name(snapshot.tools));
        auto digest = snapshot.tools_digest.is_object() ? snapshot.tools_digest : nlohmann::json::object();
        auto row = TRY(connection->query_one(
            "INSERT INTO agent_iteration_snapshots (session_id, turn_id, iteration, model, system_prompt, "
            "messages, "
            "tools_digest, tools_full, cache_checkpoint_index, within_turn_cache_index, est_system_tokens, "
            "est_tools_tokens, est_messages_tokens, est_total_tokens, collapsed_blocks, collapsed_chars) "
            "VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7::jsonb, $8::jsonb, $9, $10, $11, $12, $13, $14, $15, "
            "$16) "
            "RETURNING snapshot_id",
            snapshot.session_id, snapshot.turn_id, snapshot.iteration, snapshot.model, snapshot.system_prompt,
            json_array_of(snapshot.messages), digest, tools_full, snapshot.cache_checkpoint_index,
            snapshot.within_turn_cache_index, snapshot.est_system_tokens, snapshot.est_tools_tokens,
            snapshot.est_messages_tokens, snapshot.est_total_tokens, snapshot.collapsed_blocks,
            snapshot.collapsed_chars));
        return row.uuid("snapshot_id");
    }();
    if (!inserted)
        log::emit(log::Level::Warn, kLogTarget,
                  "snapshot pre-call insert failed; iteration will be invisible to inspector",
                  {log::field("error", inserted.error().fmt()), log::field("iteration", snapshot.iteration)});
    return inserted;
}

Result<void> record_post_call(const db::Pool& pool, const Uuid& snapshot_id, const IterationActuals& actuals,
                              std::string_view stop_reason) {
    auto updated = [&]() -> Result<void> {
        auto connection = TRY(pool.acquire());
        TRY(connection->execute(
            "UPDATE agent_iteration_snapshots SET actual_input_tokens = $2, actual_output_tokens = $3, "
            "actual_cache_creation_tokens = $4, actual_cache_read_tokens = $5, stop_reason = $6, "
            "completed_at = now() WHERE snapshot_id = $1",
            snapshot_id, actuals.input_tokens, actuals.output_tokens, actuals.cache_creation_tokens,
            actuals.cache_read_tokens, stop_reason));
        return {};
    }();
    if (!updated)
        log::emit(log::Level::Warn, kLogTarget, "snapshot post-call update failed",
                  {log::field("error", updated.error().fmt()), log::field("snapshot_id", snapshot_id)});
    return updated;
}

Result<std::vector<ContextSnapshotSummary>> list_snapshots(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(
        connection->execute(fmt::format("SELECT {} FROM agent_iteration_snapshots WHERE session_id = $1 "
                                        "ORDER BY agent_iteration_snapshots.captured_at ASC, iteration ASC",
                                        summary_columns()),
                            session_id));
    std::vector<ContextSnapshotSummary> summaries;
    for (const auto& row : result.rows())
        summaries.push_back(TRY(common_from_row<ContextSnapshotSummary>(row)));
    return summaries;
}

Result<std::optional<ContextSnapshot>> get_snapshot(const db::Pool& pool, const Uuid& snapshot_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM agent_iteration_snapshots WHERE snapshot_id = $1", snapshot_columns()),
        snapshot_id));
    if (!row) return std::optional<ContextSnapshot>();
    return std::optional(TRY(snapshot_from_row(*row)));
}

Result<std::optional<ContextSnapshot>> get_tools_owner(const db::Pool& pool, const Uuid& snapshot_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("WITH target AS (SELECT session_id AS target_session, captured_at AS target_time, "
                    "iteration AS target_iteration FROM agent_iteration_snapshots WHERE snapshot_id = $1) "
                    "SELECT {} FROM agent_iteration_snapshots owner, target "
                    "WHERE owner.session_id = target_session AND owner.tools_full IS NOT NULL "
                    "AND (owner.captured_at, owner.iteration) <= (target_time, target_iteration) "
                    "ORDER BY owner.captured_at DESC, owner.iteration DESC LIMIT 1",
                    snapshot_columns()),
        snapshot_id));
    if (!row) return std::optional<ContextSnapshot>();
    return std::optional(TRY(snapshot_from_row(*row)));
}

}  // namespace orvel_backend::services::agent_iteration_snapshot_service
