#pragma once

// What the next turn of a conversation would send to the model, computed
// from storage alone: which stored messages go and why, the summary in front
// of them and token estimates against the model's context window. The same
// loading serves the summary regeneration, which summarises every stored
// message whatever the next-turn settings say.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_session_records.hpp"
#include "agent/context_assembly.hpp"
#include "app/app_state.hpp"
#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "http/message.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::models {

struct NextTurnContext {
    std::optional<std::string> final_summary;
    agent::context_assembly::FinalSummaryMode final_summary_mode =
        agent::context_assembly::FinalSummaryMode::Merged;
    nlohmann::json messages_for_llm = nlohmann::json::array();  // provider-neutral messages
    std::vector<agent::context_assembly::MessageInclusion> inclusions;
    std::uint32_t estimated_tokens = 0;
    std::uint32_t system_prompt_tokens = 0;
    std::uint32_t tools_tokens = 0;
    std::uint32_t messages_tokens = 0;
    std::uint32_t summary_tokens = 0;
    std::int32_t default_n = 5;
    bool include_summary = true;
    bool include_pre_cut = false;
    std::int32_t context_window = 0;
    std::int32_t reserve_tokens = 4096;
    std::optional<std::string> pre_summary;
    std::optional<Uuid> pre_summary_anchor_message_id;
    std::optional<UtcTime> pre_summary_generated_at;
    std::optional<std::string> user_summary;
    std::optional<UtcTime> user_summary_updated_at;
    std::optional<std::string> final_summary_manual;
};
// Every member always written, null when absent, in the order above.
MORVEX_RECORD(NextTurnContext);

}  // namespace orvel_backend::models

namespace orvel_backend::routes::agent {

inline constexpr std::int32_t kLocalContextWindow = 32768;
inline constexpr std::int32_t kReserveTokens = 4096;

// A conversation as its next turn starts from: the row, every stored message
// in conversation order (a content that is no list of blocks gives a message
// without blocks) with its id, and the inclusion overrides.
struct NextTurnInputs {
    models::AgentSession session;
    std::vector<llm_core::Message> messages;
    std::vector<Uuid> message_ids;
    std::map<Uuid, bool> overrides;
};

// Not found "not found" for a conversation that is missing or another user's.
Result<NextTurnInputs> load_next_turn_inputs(const db::Pool& pool, UserId user, const Uuid& conversation_id);

// Reads only; every read on the main pool.
Result<models::NextTurnContext> compute_next_turn_context(const AppState& state, UserId user,
                                                          const Uuid& conversation_id);

// GET /api/agent/conversations/{id}/next-turn-context
Result<http::Response> get_next_turn_context(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
