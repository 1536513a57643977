#include "agent/tool_dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/blob_store.hpp"
#include "core/log.hpp"

namespace orvel_backend::agent::tool_dispatch {
namespace {

constexpr std::string_view kTokensTarget = "orvel_backend::agent::tokens";
constexpr std::string_view kStoppedWhileRunning =
    "the turn was stopped while this call ran; its work may be incomplete";

std::uint32_t token_estimate32(std::uint64_t chars) {
    return static_cast<std::uint32_t>(agentic_loop::estimate_token_count(chars));
}

std::string compact_text(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
    return left > UINT64_MAX - right ? UINT64_MAX : left + right;
}

struct Stashed {
    std::string content;
    std::uint64_t bytes_saved = 0;
};

// A successful body larger than its tool's threshold goes to the blob store
// and the model gets the Handle; a turn outside any session keeps it inline.
Stashed stash_if_large(const ToolCall& call, std::string body, const DispatchEnv& env) {
    auto threshold = env.tools.stash_threshold_of(call.name);
    if (!env.context.session_id || !tool::exceeds_threshold(body.size(), threshold)) return {std::move(body), 0};
    auto original_size = body.size();
    blob_store::ToolResultToStash request{
        .session_id = env.context.session_id,
        .tool_use_id = call.id,
        .tool_name = call.name,
        .iteration = static_cast<std::int32_t>(env.iteration),
        .stash_threshold = threshold,
        .stash_summary =
            [&](std::string_view text) {
                return env.tools.stash_summary_of(call.name, text).value_or(tool::default_stash_summary(text.size()));
            },
    };
    auto content = blob_store::stash_if_large(env.context.pool, request, std::move(body));
    auto saved = original_size > content.size() ? original_size - content.size() : 0;
    return {std::move(content), saved};
}

void note_special_call(const ToolCall& call, TurnFacts& facts) {
    if (call.name == "submit_protocol_answer") facts.submit_protocol_answer_called = true;
    if (call.name == "verify_edits") facts.verify_edits_called = true;
    if (call.name == "add_checklist_item" && facts.multi_file_gate_fired) facts.checklist_item_followed = true;
}

std::optional<tool::ScopeRequest> recovery_of(const tool::ToolOutput& output) {
    return output.kind == tool::ToolOutput::Kind::Success ? std::nullopt : output.scope;
}

}  // namespace

std::vector<llm_core::ToolResultBlock> not_executed_results(const std::vector<ToolCall>& calls,
                                                            std::string_view why) {
    std::vector<llm_core::ToolResultBlock> results;
    results.reserve(calls.size());
    for (const auto& call : calls)
        results.push_back({.tool_use_id = call.id,
                           .content = agentic_loop::not_executed_text(why),
                           .is_error = true,
                           .recovery = std::nullopt});
    return results;
}

DispatchResult run_calls(const std::vector<ToolCall>& calls, const DispatchEnv& env, TurnFacts& facts) {
    DispatchResult result;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const auto& call = calls[index];
        if (env.stop.stop_requested()) {
            result.was_stopped = true;
            auto rest = std::vector<ToolCall>(calls.begin() + static_cast<std::ptrdiff_t>(index), calls.end());
            for (auto& block : not_executed_results(rest, "the turn was stopped before this call ran"))
                result.results.push_back(std::move(block));
            break;
        }
        env.events.send(events::ToolCall{call.id, call.name, call.input, env.iteration,
                                         token_estimate32(compact_text(call.input).size())});

        auto context = env.context;
        context.tool_use_id = call.id;
        context.stop_token = env.stop;
        context.report_progress = [events = env.events, id = call.id](std::string message) {
            events.send(events::ToolProgress{id, std::move(message)});
        };
        note_special_call(call, facts);

        auto output = registry::execute(env.tools, call.name, call.input, context);
        if (env.stop.stop_requested()) {
            // What a tool returns after its stop is no finished answer.
            output = tool::ToolOutput::error(agentic_loop::not_executed_text(kStoppedWhileRunning));
            result.was_stopped = true;
        }
        bool is_error = output.kind != tool::ToolOutput::Kind::Success;
        std::string content;
        if (is_error) {
            content = output.text;
            if (env.hooks.record_tool_failure)
                env.hooks.record_tool_failure(
                    {"tool_error: " + call.name, "Tool execution failed", output.text, env.iteration});
        } else {
            if (auto path = agentic_loop::file_tool_path_field(call.name, call.input))
                facts.edited_paths.insert(std::move(*path));
            auto stashed = stash_if_large(call, std::move(output.text), env);
            content = std::move(stashed.content);
            result.handle_bytes_saved = saturating_add(result.handle_bytes_saved, stashed.bytes_saved);
            if (call.name == "delegate_task")
                result.delegation_bytes_saved = saturating_add(result.delegation_bytes_saved, stashed.bytes_saved);
            if (output.awaits_approval) result.awaits_approval = true;
        }
        auto recovery = recovery_of(output);
        env.events.send(events::ToolResult{call.id, content, is_error, env.iteration,
                                           token_estimate32(content.size()), recovery});
        llm_core::ToolResultBlock block{
            .tool_use_id = call.id, .content = std::move(content), .is_error = std::nullopt, .recovery = std::nullopt};
        if (is_error) block.is_error = true;
        if (recovery) block.recovery = nlohmann::json::parse(tool::scope_request_json(*recovery).dump());
        result.results.push_back(std::move(block));
        if (result.was_stopped) {
            auto rest = std::vector<ToolCall>(calls.begin() + static_cast<std::ptrdiff_t>(index) + 1, calls.end());
            for (auto& block : not_executed_results(rest, "the turn was stopped before this call ran"))
                result.results.push_back(std::move(block));
            break;
        }
    }
    log::emit(log::Level::Info, kTokensTarget, "iteration handle savings",
              {log::field("iteration", static_cast<long long>(env.iteration)),
               log::field("handle_bytes_saved", static_cast<long long>(result.handle_bytes_saved)),
               log::field("delegation_bytes_saved", static_cast<long long>(result.delegation_bytes_saved))});
    return result;
}

}  // namespace orvel_backend::agent::tool_dispatch
