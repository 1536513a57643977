#pragma once

// One turn of the agent: a model call per iteration, the tools it asks for,
// their results fed back, until the model answers without tools, a limit or
// cap stops it, a result awaits the user's approval, or the turn is stopped.
// Every launcher (chat turns, workflow runs, delegated tasks, sub-agents)
// runs this same loop; they differ only in the inputs and settings below.
//
// The loop is synchronous and runs on the turn's own thread. A stop request
// (the `stop_token` of the inputs) ends the model stream and is handed to the
// running tool; the loop then returns with what the turn produced so far in
// its state, every tool call answered, so a finaliser can store it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_event.hpp"
#include "agent/context_assembly.hpp"
#include "agent/loop_limits.hpp"
#include "agent/registry.hpp"
#include "agent/tool.hpp"
#include "agent/turn_state.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "llm_core/provider.hpp"

namespace orvel_backend::agent::agentic_loop {

using loop_limits::LoopConfig;

inline constexpr std::size_t kEventChannelCapacity = 256;
using EventChannel = Channel<AgentEvent>;
using InterjectionChannel = Channel<Uuid>;

// The sending end of a turn's bounded event channel. A send waits for room
// (back-pressure on the loop); a closed channel or a stopped turn drops the
// event silently. Without a channel every event is dropped.
class EventSender {
public:
    EventSender() = default;
    explicit EventSender(std::shared_ptr<EventChannel> channel, std::stop_token stop = {})
        : channel_(std::move(channel)), stop_(std::move(stop)) {}

    void send(AgentEvent event) const;
    EventSender with_stop(std::stop_token stop) const { return EventSender(channel_, std::move(stop)); }

private:
    std::shared_ptr<EventChannel> channel_;
    std::stop_token stop_;
};

// A failed tool call as the turn's error log keeps it.
struct ToolFailureEntry {
    std::string source;   // "tool_error: " and the tool's name
    std::string message;  // "Tool execution failed"
    std::string details;  // the failure text
    std::uint32_t iteration = 0;
};

// What the messages of one model call are built from.
struct AssemblyRequest {
    const TurnState& state;
    std::uint32_t iteration = 0;
    std::uint64_t tools_chars = 0;
};
using AssembledContext = context_assembly::AssembledContext;
struct CollapsedMessages {
    std::vector<llm_core::Message> messages;
    std::size_t collapsed_blocks = 0;
    std::size_t collapsed_chars = 0;
};

// The steps of a turn that belong to other parts of the agent or to areas
// above it. Each is optional: left empty, the loop runs without that step
// (no context blocks, the history sent as it is, no compaction, ...).
struct LoopHooks {
    // Context assembly (summaries, inclusion overrides, trailing window).
    // Default: the whole history with its tags.
    std::function<AssembledContext(const AssemblyRequest&)> assemble;
    // Context blocks, run in the order given; each inserts its block at the
    // head of the assembled context (so the model sees them in reverse) or
    // leaves it out when it cannot be built.
    std::vector<std::function<void(AssembledContext&, const AssemblyRequest&)>> context_blocks;
    // History collapse of older tool traffic. Default: nothing collapsed.
    std::function<CollapsedMessages(const AssembledContext&, std::uint32_t iteration, const LoopConfig&,
                                    const std::vector<std::string>& known_tools)>
        collapse;
    // In-turn compaction: a summary of `messages` written by `provider`.
    std::function<Result<std::string>(const std::vector<llm_core::Message>& messages,
                                      const std::optional<std::string>& user_summary,
                                      const llm_core::LlmProvider& provider, std::stop_token stop)>
        summarize;
    // The cursor text of the session's active protocol session, if any.
    std::function<std::optional<std::string>(const Uuid& session_id)> protocol_cursor;
    // The turn's estimated cost in micro-dollars (model registry, then the
    // built-in price table). Default: the built-in price table.
    std::function<std::uint64_t(const std::string& model, const TokenTotals& totals)> estimate_cost;
    // The turn's error log (read back as a context block next iteration).
    std::function<void(ToolFailureEntry)> record_tool_failure;
    // Before each model call, with the request about to go out, and after
    // it with its usage and stop reason (iteration snapshots).
    std::function<void(std::uint32_t iteration, const llm_core::CompletionRequest&, const CollapsedMessages& counts,
                       const EventSender&)>
        before_model_call;
    std::function<void(std::uint32_t iteration, const llm_core::event::Usage&, llm_core::StopReason,
                       const EventSender&)>
        after_model_call;
};

struct TurnInputs {
    TurnState state = {};
    tool::ToolContext context;
    std::optional<std::string> user_text = std::nullopt;
    LoopConfig config = loop_limits::base_config();
    llm_core::SharedProvider provider = nullptr;
    EventSender events = {};
    std::shared_ptr<InterjectionChannel> interjections = nullptr;  // none: the launcher takes no interjections
    LoopHooks hooks = {};
    // Tool set: built from the state's enabled tools and `is_local` unless
    // given (sub-agents and tests hand their own).
    std::optional<registry::ToolRegistry> tools = std::nullopt;
    registry::McpToolSource mcp_tools = {};
    std::stop_token stop = {};
};

struct TurnOutcome {
    TurnState state;
    std::shared_ptr<InterjectionChannel> interjections;
    // The turn was stopped from outside: no `done` was sent and the end
    // reason stays `unfinished`.
    bool was_stopped = false;
    // Index in the state's history of the first message this turn added
    // (its own user text included): what a finaliser still has to store.
    std::size_t first_new_message = 0;
    // This turn's own token counts (the state's totals sum every turn).
    TokenTotals turn_tokens;
};

// Builds the tool set, runs the loop to its end and hands the state back.
// Never fails: failures inside the turn are events, logs and error results.
TurnOutcome run_turn_owned(TurnInputs inputs);

// The loop itself over a tool set the caller built.
struct TurnRun {
    const registry::ToolRegistry& tools;
    TurnState& state;
    const LoopConfig& config;
    const tool::ToolContext& context;
    const llm_core::LlmProvider& provider;
    const EventSender& events;
    InterjectionChannel* interjections = nullptr;
    const LoopHooks& hooks;
    std::stop_token stop;
};
// Runs the loop; answers whether it ended because of a stop request.
bool run_turn(std::optional<std::string> user_text, const TurnRun& run);

// The result text given to every tool call the turn did not run, so no
// tool_use stays without its result.
std::string not_executed_text(std::string_view why);

// The file a successful call of a file-changing tool touched, as written in
// its input: `path` of write_file and edit_file, `source_path` of move_file.
std::optional<std::string> file_tool_path_field(std::string_view tool_name, const nlohmann::json& input);

// Characters to estimated tokens (3.5 per token, halves away from zero).
std::uint64_t estimate_token_count(std::uint64_t chars);

// Built-in prices by model prefix, in micro-dollars for the given tokens.
std::uint64_t estimate_cost_fallback(std::string_view model, std::uint64_t input_tokens,
                                     std::uint64_t output_tokens);

}  // namespace orvel_backend::agent::agentic_loop
