#pragma once

// The tool phase of one loop iteration: the calls the model asked for, run
// one after another through the turn's registry, each announced and answered
// on the turn's event stream, large results stashed in the blob store, and
// the facts the gates and caps of the loop read afterwards.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agentic_loop.hpp"

namespace orvel_backend::agent::tool_dispatch {

struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json input;
};

// Facts of the whole turn, written by the dispatch and read by the gates.
struct TurnFacts {
    std::set<std::string> edited_paths;
    bool verify_edits_called = false;
    bool submit_protocol_answer_called = false;
    bool multi_file_gate_fired = false;
    bool checklist_item_followed = false;
};

struct DispatchEnv {
    const registry::ToolRegistry& tools;
    const tool::ToolContext& context;
    const agentic_loop::EventSender& events;
    const agentic_loop::LoopHooks& hooks;
    std::uint32_t iteration = 0;
    std::stop_token stop;
};

struct DispatchResult {
    // One per call, in call order, paired by tool-use id.
    std::vector<llm_core::ToolResultBlock> results;
    bool awaits_approval = false;
    // The turn was stopped during the phase; calls that did not run (or were
    // cut short) carry a not-executed result.
    bool was_stopped = false;
    std::uint64_t handle_bytes_saved = 0;
    std::uint64_t delegation_bytes_saved = 0;
};

DispatchResult run_calls(const std::vector<ToolCall>& calls, const DispatchEnv& env, TurnFacts& facts);

// An error result for each call, for calls the turn will never run.
std::vector<llm_core::ToolResultBlock> not_executed_results(const std::vector<ToolCall>& calls,
                                                            std::string_view why);

}  // namespace orvel_backend::agent::tool_dispatch
