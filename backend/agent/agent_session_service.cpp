#include "agent/agent_session_service.hpp"

#include <fmt/format.h>

#include <string_view>

#include "agent/session_row_reading.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::agent_session_service {
namespace {

namespace rows = agent::row_reading;

constexpr std::string_view kNotFound = "not found";

std::string session_columns() {
    return fmt::format(
        "session_id, user_id, entry_point, entry_point_id, title, status, {}, {}, {}, path_id, model, "
        "system_prompt, total_input_tokens, total_output_tokens, extracted_workflow_id, capture_snapshots, "
        "pre_summary_text, pre_summary_anchor_message_id, {}, user_summary_text, {}, final_summary_mode, "
        "final_summary_manual_text, next_turn_default_n, next_turn_include_summary, "
        "next_turn_include_pre_cut_messages, {}, {}, preset_id, persona_id, {}, {}, scope_to_orvel, {}, {}, "
        "primary_folder, provider_kind, cloud_provider, local_provider_id, parent_session_id, {}, {}, {}",
        rows::list_column("input_entity_type_ids"), rows::list_column("output_entity_type_ids"),
        rows::list_column("input_row_ids"), rows::time_column("pre_summary_generated_at"),
        rows::time_column("user_summary_updated_at"), rows::list_column("enabled_tools"),
        rows::list_column("active_mcp_servers"), rows::list_column("input_files"),
        rows::list_column("input_folders"), rows::list_column("write_files"),
        rows::list_column("write_folders"), rows::time_column("created_at"), rows::time_column("updated_at"),
        rows::time_column("completed_at"));
}

std::string message_columns() {
    return fmt::format(
        "message_id, session_id, role, content, tool_calls, {}, input_tokens, output_tokens, {}, "
        "is_interjection, delivered_iteration",
        rows::list_column("pending_change_ids"), rows::time_column("created_at"));
}

std::string step_columns() {
    return fmt::format(
        "step_id, session_id, step_order, step_type, tool_name, tool_input, tool_output, tool_use_id, "
        "content, "
        "was_approved, was_edited, original_tool_input, duration_ms, input_tokens, output_tokens, {}, "
        "pinned_references, stop_reason, {}",
        rows::list_column("pending_change_ids"), rows::time_column("created_at"));
}

nlohmann::json id_array(const std::vector<Uuid>& ids) {
    auto array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return array;
}

std::optional<nlohmann::json> optional_id_array(const std::optional<std::vector<Uuid>>& ids) {
    if (!ids) return std::nullopt;
    return id_array(*ids);
}

std::optional<nlohmann::json> optional_text_array(const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return std::nullopt;
    return nlohmann::json(*texts);
}

Result<AgentSession> session_from_row(const db::Row& row) {
    AgentSession session;
    session.session_id = TRY(row.uuid("session_id"));
    session.user_id = TRY(row.uuid("user_id"));
    session.entry_point = TRY(row.text("entry_point"));
    session.entry_point_id = TRY(row.opt_uuid("entry_point_id"));
    session.title = TRY(row.opt_text("title"));
    session.status = TRY(row.text("status"));
    session.input_entity_type_ids = TRY(rows::uuid_list(row, "input_entity_type_ids"));
    session.output_entity_type_ids = TRY(rows::uuid_list(row, "output_entity_type_ids"));
    session.input_row_ids = TRY(rows::optional_uuid_list(row, "input_row_ids"));
    session.path_id = TRY(row.opt_uuid("path_id"));
    session.model = TRY(row.text("model"));
    session.system_prompt = TRY(row.text("system_prompt"));
    session.total_input_tokens = TRY(row.int64("total_input_tokens"));
    session.total_output_tokens = TRY(row.int64("total_output_tokens"));
    session.extracted_workflow_id = TRY(row.opt_uuid("extracted_workflow_id"));
    session.capture_snapshots = TRY(row.boolean("capture_snapshots"));
    session.pre_summary_text = TRY(row.opt_text("pre_summary_text"));
    session.pre_summary_anchor_message_id = TRY(row.opt_uuid("pre_summary_anchor_message_id"));
    session.pre_summary_generated_at = TRY(rows::optional_time(row, "pre_summary_generated_at"));
    session.user_summary_text = TRY(row.opt_text("user_summary_text"));
    session.user_summary_updated_at = TRY(rows::optional_time(row, "user_summary_updated_at"));
    session.final_summary_mode = TRY(row.text("final_summary_mode"));
    session.final_summary_manual_text = TRY(row.opt_text("final_summary_manual_text"));
    session.next_turn_default_n = TRY(row.int32("next_turn_default_n"));
    session.next_turn_include_summary = TRY(row.boolean("next_turn_include_summary"));
    session.next_turn_include_pre_cut_messages = TRY(row.boolean("next_turn_include_pre_cut_messages"));
    session.enabled_tools = TRY(rows::optional_text_list(row, "enabled_tools"));
    session.active_mcp_servers = TRY(rows::uuid_list(row, "active_mcp_servers"));
    session.preset_id = TRY(row.opt_uuid("preset_id"));
    session.persona_id = TRY(row.opt_uuid("persona_id"));
    session.input_files = TRY(rows::text_list(row, "input_files"));
    session.input_folders = TRY(rows::text_list(row, "input_folders"));
    session.scope_to_orvel = TRY(row.boolean("scope_to_orvel"));
    session.write_files = TRY(rows::text_list(row, "write_files"));
    session.write_folders = TRY(rows::text_list(row, "write_folders"));
    session.primary_folder = TRY(row.opt_text("primary_folder"));
    session.provider_kind = TRY(row.opt_text("provider_kind"));
    session.cloud_provider = TRY(row.opt_text("cloud_provider"));
    session.local_provider_id = TRY(row.opt_uuid("local_provider_id"));
    session.parent_session_id = TRY(row.opt_uuid("parent_session_id"));
    session.created_at = TRY(rows::time(row, "created_at"));
    session.updated_at = TRY(rows::time(row, "updated_at"));
    session.completed_at = TRY(rows::optional_time(row, "completed_at"));
    return session;
}

Result<AgentMessage> message_from_row(const db::Row& row) {
    AgentMessage message;
    message.message_id = TRY(row.uuid("message_id"));
    message.session_id = TRY(row.uuid("session_id"));
    message.role = TRY(row.text("role"));
    message.content = TRY(row.json("content"));
    message.tool_calls = TRY(row.opt_json("tool_calls"));
    message.pending_change_ids = TRY(rows::optional_uuid_list(row, "pending_change_ids"));
    message.input_tokens = TRY(rows::optional_int32(row, "input_tokens"));
    message.output_tokens = TRY(rows::optional_int32(row, "output_tokens"));
    message.created_at = TRY(rows::time(row, "created_at"));
    message.is_interjection = TRY(row.boolean("is_interjection"));
    message.delivered_iteration = TRY(rows::optional_int32(row, "delivered_iteration"));
    return message;
}

Result<AgentStep> step_from_row(const db::Row& row) {
    AgentStep step;
    step.step_id = TRY(row.uuid("step_id"));
    step.session_id = TRY(row.uuid("session_id"));
    step.step_order = TRY(row.int32("step_order"));
    step.step_type = TRY(row.text("step_type"));
    step.tool_name = TRY(row.opt_text("tool_name"));
    step.tool_input = TRY(row.opt_json("tool_input"));
    step.tool_output = TRY(row.opt_json("tool_output"));
    step.tool_use_id = TRY(row.opt_text("tool_use_id"));
    step.content = TRY(row.opt_text("content"));
    step.was_approved = TRY(rows::optional_bool(row, "was_approved"));
    step.was_edited = TRY(rows::optional_bool(row, "was_edited"));
    step.original_tool_input = TRY(row.opt_json("original_tool_input"));
    step.duration_ms = TRY(rows::optional_int32(row, "duration_ms"));
    step.input_tokens = TRY(rows::optional_int32(row, "input_tokens"));
    step.output_tokens = TRY(rows::optional_int32(row, "output_tokens"));
    step.pending_change_ids = TRY(rows::optional_uuid_list(row, "pending_change_ids"));
    step.pinned_references = TRY(row.opt_json("pinned_references"));
    step.stop_reason = TRY(row.opt_text("stop_reason"));
    step.created_at = TRY(rows::time(row, "created_at"));
    return step;
}

template <class T, class Decode>
Result<std::vector<T>> decode_all(const db::QueryResult& result, Decode decode) {
    std::vector<T> records;
    records.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) records.push_back(TRY(decode(row)));
    return records;
}

// Serialises the writers of one session's numbering (step order, message
// keys) until the transaction ends. NO KEY UPDATE leaves the foreign-key
// checks of concurrent inserts into the session's other tables unblocked.
constexpr std::string_view kLockSession =
    "SELECT 1 FROM agent_sessions WHERE session_id = $1 FOR NO KEY UPDATE";

}  // namespace

Result<AgentSession> create_session(const db::Pool& pool, const NewSession& session) {
    auto connection = TRY(pool.acquire());
    auto defaults = TRY(connection->query_opt(
        "SELECT default_next_turn_n FROM user_agent_defaults WHERE user_id = $1", session.user_id));
    std::optional<std::int32_t> next_turn_n;
    if (defaults) next_turn_n = TRY(defaults->int32("default_next_turn_n"));
    auto sql = fmt::format(
        "INSERT INTO agent_sessions (user_id, entry_point, entry_point_id, input_entity_type_ids, "
        "output_entity_type_ids, input_row_ids, path_id, model, system_prompt, title, enabled_tools, "
        "input_files, "
        "input_folders, scope_to_orvel, next_turn_default_n, preset_id, persona_id, provider_kind, "
        "cloud_provider, "
        "local_provider_id, write_files, write_folders) "
        "VALUES ($1, $2, $3, {}, {}, {}, $7, $8, $9, $10, {}, {}, {}, $14, COALESCE($15::int, 5), $16, $17, "
        "$18, "
        "$19, $20, {}, {}) RETURNING {}",
        rows::array_parameter(4, "uuid", false), rows::array_parameter(5, "uuid", false),
        rows::array_parameter(6, "uuid", true), rows::array_parameter(11, "text", true),
        rows::array_parameter(12, "text", false), rows::array_parameter(13, "text", false),
        rows::array_parameter(21, "text", false), rows::array_parameter(22, "text", false),
        session_columns());
    auto row = TRY(connection->query_one(
        sql, session.user_id, session.entry_point, session.entry_point_id,
        id_array(session.input_entity_type_ids), id_array(session.output_entity_type_ids),
        optional_id_array(session.input_row_ids), session.path_id, session.model, session.system_prompt,
        session.title, optional_text_array(session.enabled_tools), nlohmann::json(session.input_files),
        nlohmann::json(session.input_folders), session.scope_to_orvel, next_turn_n, session.preset_id,
        session.persona_id, session.provider_kind, session.cloud_provider, session.local_provider_id,
        nlohmann::json(session.write_files), nlohmann::json(session.write_folders)));
    return session_from_row(row);
}

Result<AgentSession> get_session(const db::Pool& pool, const Uuid& session_id, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM agent_sessions WHERE session_id = $1 AND user_id = $2",
                    session_columns()),
        session_id, user.value));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return session_from_row(*row);
}

Result<bool> has_messages(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "SELECT EXISTS (SELECT 1 FROM agent_messages WHERE session_id = $1) AS has_messages", session_id));
    return row.boolean("has_messages");
}

Result<void> update_model(const db::Pool& pool, const Uuid& session_id, UserId user,
                          const ModelChoice& choice) {
    auto connection = TRY(pool.acquire());
    TRY(
        connection->execute("UPDATE agent_sessions SET model = $3, provider_kind = $4, cloud_provider = $5, "
                            "local_provider_id = $6, "
                            "updated_at = now() WHERE session_id = $1 AND user_id = $2 "
                            "AND NOT EXISTS (SELECT 1 FROM agent_messages WHERE session_id = $1)",
                            session_id, user.value, choice.model, choice.provider_kind, choice.cloud_provider,
                            choice.local_provider_id));
    return {};
}

Result<void> set_active_mcp_servers(const db::Pool& pool, const Uuid& session_id, UserId user,
                                    const std::vector<Uuid>& server_ids) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        fmt::format("UPDATE agent_sessions SET active_mcp_servers = {}, updated_at = now() "
                    "WHERE session_id = $1 AND user_id = $2",
                    rows::array_parameter(3, "uuid", false)),
        session_id, user.value, id_array(server_ids)));
    return {};
}

Result<void> add_token_usage(const db::Pool& pool, const Uuid& session_id, std::int64_t input_tokens,
                             std::int64_t output_tokens) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE agent_sessions SET total_input_tokens = total_input_tokens + $2::int8, "
        "total_output_tokens = total_output_tokens + $3::int8, updated_at = now() WHERE session_id = $1",
        session_id, static_cast<long long>(input_tokens), static_cast<long long>(output_tokens)));
    return {};
}

Result<AgentMessage> save_message(const db::Pool& pool, const NewMessage& message) {
    auto connection = TRY(pool.acquire());
    auto inserted = TRY(connection->query_opt(
        fmt::format("WITH inserted AS (INSERT INTO agent_messages (session_id, role, content, tool_calls, "
                    "pending_change_ids, input_tokens, output_tokens, idempotency_key) "
                    "VALUES ($1, $2, $3::jsonb, $4::jsonb, {}, $6, $7, $8) "
                    "ON CONFLICT (session_id, idempotency_key) WHERE idempotency_key IS NOT NULL DO NOTHING "
                    "RETURNING *) SELECT {} FROM inserted",
                    rows::array_parameter(5, "uuid", true), message_columns()),
        message.session_id, message.role, message.content, message.tool_calls,
        optional_id_array(message.pending_change_ids), message.input_tokens, message.output_tokens,
        message.idempotency_key));
    if (inserted) return message_from_row(*inserted);
    // The key was used before: this statement runs after the first save
    // committed (the conflict waited for it), so its row is visible here.
    auto first = TRY(connection->query_one(
        fmt::format("SELECT {} FROM agent_messages WHERE session_id = $1 AND idempotency_key = $2",
                    message_columns()),
        message.session_id, message.idempotency_key));
    return message_from_row(first);
}

Result<AgentMessage> save_interjection(const db::Pool& pool, const Uuid& session_id,
                                       const std::string& text) {
    auto connection = TRY(pool.acquire());
    auto content = nlohmann::json::array({{{"text", text}, {"type", "text"}}});
    auto row = TRY(connection->query_one(
        fmt::format("INSERT INTO agent_messages (session_id, role, content, is_interjection) "
                    "VALUES ($1, 'user', $2::jsonb, TRUE) RETURNING {}",
                    message_columns()),
        session_id, content));
    return message_from_row(row);
}

Result<std::vector<AgentMessage>> load_messages(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM agent_messages WHERE session_id = $1 "
                    "ORDER BY seq ASC NULLS LAST, agent_messages.created_at ASC, message_id ASC",
                    message_columns()),
        session_id));
    return decode_all<AgentMessage>(result, message_from_row);
}

Result<std::map<Uuid, bool>> list_message_overrides(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT message_id, included FROM agent_message_overrides WHERE session_id = $1", session_id));
    std::map<Uuid, bool> overrides;
    for (const auto& row : result.rows())
        overrides[TRY(row.uuid("message_id"))] = TRY(row.boolean("included"));
    return overrides;
}

Result<std::optional<AgentMessage>> fetch_interjection_by_id(const db::Pool& pool, const Uuid& message_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM agent_messages WHERE message_id = $1 AND is_interjection",
                    message_columns()),
        message_id));
    if (!row) return std::optional<AgentMessage>();
    return std::optional(TRY(message_from_row(*row)));
}

Result<void> mark_interjection_delivered(const db::Pool& pool, const Uuid& message_id,
                                         std::int32_t iteration) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE agent_messages SET delivered_iteration = $2 WHERE message_id = $1 AND is_interjection",
        message_id, iteration));
    return {};
}

Result<std::optional<std::int64_t>> max_message_seq(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "SELECT MAX(seq) AS max_seq FROM agent_messages WHERE session_id = $1", session_id));
    if (row.is_null(0)) return std::optional<std::int64_t>();
    return std::optional(TRY(row.int64("max_seq")));
}

Result<void> set_message_seq(const db::Pool& pool, const Uuid& message_id, std::int64_t seq) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE agent_messages SET seq = $2 WHERE message_id = $1", message_id,
                            static_cast<long long>(seq)));
    return {};
}

Result<std::vector<std::optional<std::int64_t>>> stamp_message_seqs(const db::Pool& pool,
                                                                    const Uuid& session_id,
                                                                    const std::vector<Uuid>& message_ids) {
    std::vector<std::optional<std::int64_t>> stamped(message_ids.size());
    if (message_ids.empty()) return stamped;
    auto tx = TRY(pool.transaction());
    TRY(tx->execute(kLockSession, session_id));
    auto max_row = TRY(
        tx->query_one("SELECT MAX(seq) AS max_seq FROM agent_messages WHERE session_id = $1", session_id));
    std::int64_t next = max_row.is_null(0) ? 0 : TRY(max_row.int64("max_seq")) + 1;
    for (std::size_t index = 0; index < message_ids.size(); ++index) {
        auto updated =
            TRY(tx->execute("UPDATE agent_messages SET seq = $3 WHERE message_id = $1 AND session_id = $2",
                            message_ids[index], session_id, static_cast<long long>(next)));
        if (updated.affected() == 0) continue;
        stamped[index] = next++;
    }
    TRY(tx.commit());
    return stamped;
}

Result<AgentStep> append_step(const db::Pool& pool, const NewStep& step) {
    auto tx = TRY(pool.transaction());
    TRY(tx->execute(kLockSession, step.session_id));
    auto row = TRY(tx->query_one(
        fmt::format(
            "INSERT INTO agent_steps (session_id, step_order, step_type, tool_name, tool_input, "
            "tool_output, content, duration_ms, input_tokens, output_tokens, pending_change_ids) "
            "VALUES ($1, (SELECT COALESCE(MAX(step_order), 0) + 1 FROM agent_steps WHERE session_id = $1), "
            "$2, $3, $4::jsonb, $5::jsonb, $6, $7, $8, $9, {}) RETURNING {}",
            rows::array_parameter(10, "uuid", true), step_columns()),
        step.session_id, step.step_type, step.tool_name, step.tool_input, step.tool_output, step.content,
        step.duration_ms, step.input_tokens, step.output_tokens, optional_id_array(step.pending_change_ids)));
    auto appended = TRY(step_from_row(row));
    TRY(tx.commit());
    return appended;
}

Result<void> set_step_tool_use_id(const db::Pool& pool, const Uuid& step_id, const std::string& tool_use_id) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE agent_steps SET tool_use_id = $2 WHERE step_id = $1", step_id,
                            tool_use_id));
    return {};
}

Result<void> set_step_stop_reason(const db::Pool& pool, const Uuid& step_id, const std::string& stop_reason) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE agent_steps SET stop_reason = $2 WHERE step_id = $1", step_id,
                            stop_reason));
    return {};
}

Result<std::vector<AgentStep>> list_steps(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM agent_steps WHERE session_id = $1 ORDER BY step_order ASC",
                    step_columns()),
        session_id));
    return decode_all<AgentStep>(result, step_from_row);
}

}  // namespace orvel_backend::services::agent_session_service
