#pragma once

// Conversations with the agent: the session rows, their stored messages and
// their recorded steps. Every operation takes the pool it works with and runs
// its own statements. Reads and writes that take a user filter by it; the
// others expect the caller to have loaded the session for the user first.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_session_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::agent_session_service {

using models::AgentMessage;
using models::AgentSession;
using models::AgentStep;

// What the creator of a conversation decides. Everything else of the row
// takes its table default, and the next-turn window comes from the user's
// agent defaults (5 without them).
struct NewSession {
    Uuid user_id;
    std::string entry_point = "freeform";
    std::optional<Uuid> entry_point_id{};
    std::vector<Uuid> input_entity_type_ids{};
    std::vector<Uuid> output_entity_type_ids{};
    std::optional<std::vector<Uuid>> input_row_ids{};
    std::optional<Uuid> path_id{};
    std::string model{};
    std::string system_prompt{};
    std::optional<std::string> title{};
    std::optional<std::vector<std::string>> enabled_tools{};
    std::vector<std::string> input_files{};
    std::vector<std::string> input_folders{};
    bool scope_to_orvel = false;
    std::optional<Uuid> preset_id{};
    std::optional<Uuid> persona_id{};
    std::optional<std::string> provider_kind{};
    std::optional<std::string> cloud_provider{};
    std::optional<Uuid> local_provider_id{};
    std::vector<std::string> write_files{};
    std::vector<std::string> write_folders{};
};

// The model and the provider that serves it, chosen before the first message.
struct ModelChoice {
    std::string model{};
    std::optional<std::string> provider_kind{};
    std::optional<std::string> cloud_provider{};
    std::optional<Uuid> local_provider_id{};
};

Result<AgentSession> create_session(const db::Pool& pool, const NewSession& session);
// Another user's session is "not found", exactly like a missing one.
Result<AgentSession> get_session(const db::Pool& pool, const Uuid& session_id, UserId user);
// Any stored message, interjections included.
Result<bool> has_messages(const db::Pool& pool, const Uuid& session_id);
// Changes nothing, without error, once the session has a message: the check
// is part of the UPDATE, so a message arriving meanwhile still wins.
Result<void> update_model(const db::Pool& pool, const Uuid& session_id, UserId user,
                          const ModelChoice& choice);
Result<void> set_active_mcp_servers(const db::Pool& pool, const Uuid& session_id, UserId user,
                                    const std::vector<Uuid>& server_ids);
// Adds inside the UPDATE, so concurrent additions are never lost.
Result<void> add_token_usage(const db::Pool& pool, const Uuid& session_id, std::int64_t input_tokens,
                             std::int64_t output_tokens);

struct NewMessage {
    Uuid session_id;
    std::string role;          // "user" or "assistant"
    nlohmann::json content{};  // the array of content blocks
    std::optional<nlohmann::json> tool_calls{};
    std::optional<std::vector<Uuid>> pending_change_ids{};
    std::optional<std::int32_t> input_tokens{};
    std::optional<std::int32_t> output_tokens{};
    // A save that may be repeated (the user's message, saved before the turn
    // and again by the post-turn pass) names its key: every later save with
    // the key returns the first save's row and stores nothing. Without a key
    // every save is a new message.
    std::optional<std::string> idempotency_key{};
};

Result<AgentMessage> save_message(const db::Pool& pool, const NewMessage& message);
// A user message posted while a turn runs: stored at once, queued until the
// turn consumes it.
Result<AgentMessage> save_interjection(const db::Pool& pool, const Uuid& session_id, const std::string& text);
// Stamped messages in `seq` order, then the unstamped ones by time.
Result<std::vector<AgentMessage>> load_messages(const db::Pool& pool, const Uuid& session_id);
Result<std::map<Uuid, bool>> list_message_overrides(const db::Pool& pool, const Uuid& session_id);
// None for a missing row and for an ordinary message.
Result<std::optional<AgentMessage>> fetch_interjection_by_id(const db::Pool& pool, const Uuid& message_id);
Result<void> mark_interjection_delivered(const db::Pool& pool, const Uuid& message_id,
                                         std::int32_t iteration);
Result<std::optional<std::int64_t>> max_message_seq(const db::Pool& pool, const Uuid& session_id);
Result<void> set_message_seq(const db::Pool& pool, const Uuid& message_id, std::int64_t seq);
// Gives the messages, in the given order, the next ordering keys of their
// session (0 for its first). The session row is locked meanwhile, so two
// passes of one session never hand out the same key; ids of other sessions'
// messages are skipped. Returns the keys given, parallel to `message_ids`.
Result<std::vector<std::optional<std::int64_t>>> stamp_message_seqs(const db::Pool& pool,
                                                                    const Uuid& session_id,
                                                                    const std::vector<Uuid>& message_ids);

struct NewStep {
    Uuid session_id;
    std::string step_type{};
    std::optional<std::string> tool_name{};
    std::optional<nlohmann::json> tool_input{};
    std::optional<nlohmann::json> tool_output{};
    std::optional<std::string> content{};
    std::optional<std::int32_t> duration_ms{};
    std::optional<std::int32_t> input_tokens{};
    std::optional<std::int32_t> output_tokens{};
    std::optional<std::vector<Uuid>> pending_change_ids{};
};

// Numbers the step one past the session's highest (1 for the first) under a
// lock on the session row: concurrent writers of one session get distinct,
// ordered numbers.
Result<AgentStep> append_step(const db::Pool& pool, const NewStep& step);
Result<void> set_step_tool_use_id(const db::Pool& pool, const Uuid& step_id, const std::string& tool_use_id);
Result<void> set_step_stop_reason(const db::Pool& pool, const Uuid& step_id, const std::string& stop_reason);
Result<std::vector<AgentStep>> list_steps(const db::Pool& pool, const Uuid& session_id);

}  // namespace orvel_backend::services::agent_session_service
