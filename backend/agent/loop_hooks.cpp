#include "agent/loop_hooks.hpp"

#include "agent/checklist_block.hpp"
#include "agent/compaction.hpp"
#include "agent/experience_context.hpp"
#include "agent/history_view.hpp"
#include "agent/iteration_snapshots.hpp"
#include "agent/pending_changes_block.hpp"
#include "agent/project_context_blocks.hpp"
#include "agent/protocol_steps.hpp"
#include "agent/usage_accounting.hpp"

namespace orvel_backend::agent::loop_hooks {
namespace {

using agentic_loop::AssembledContext;
using agentic_loop::AssemblyRequest;

context_assembly::ContextAssemblyInput assembly_input(const AssemblyRequest& request, std::size_t default_window) {
    const auto& state = request.state;
    context_assembly::ContextAssemblyInput input;
    input.pre_summary = state.pre_summary;
    input.user_summary = state.user_summary;
    input.system_prompt = state.system_prompt;
    input.messages = state.history.messages;
    input.message_iterations = state.history.iterations;
    input.message_ids = state.history.message_ids;
    input.default_n = default_window;
    input.tools_chars = request.tools_chars;
    input.message_overrides.insert(state.message_overrides.begin(), state.message_overrides.end());
    input.pre_summary_anchor_message_id = state.pre_summary_anchor;
    return input;
}

}  // namespace

agentic_loop::LoopHooks standard_hooks(StandardHooksInput input) {
    if (!input.error_log) input.error_log = std::make_shared<error_log::ErrorLog>();
    auto shared = std::make_shared<StandardHooksInput>(std::move(input));
    agentic_loop::LoopHooks hooks;

    hooks.assemble = [shared](const AssemblyRequest& request) {
        return context_assembly::assemble_context(assembly_input(request, shared->default_window));
    };

    // Built in this order, each inserted at the head.
    if (shared->session_id) {
        hooks.context_blocks.push_back([shared](AssembledContext& context, const AssemblyRequest&) {
            checklist_block::inject_checklist_block(shared->pool, *shared->session_id, context);
        });
        hooks.context_blocks.push_back([shared](AssembledContext& context, const AssemblyRequest&) {
            pending_changes_block::inject_pending_changes_block(shared->user_id.value, *shared->session_id, context);
        });
    }
    hooks.context_blocks.push_back([shared](AssembledContext& context, const AssemblyRequest&) {
        experience_context::project_experience_block(context, shared->allowed_roots);
    });
    hooks.context_blocks.push_back([shared](AssembledContext& context, const AssemblyRequest&) {
        project_context_blocks::inject_project_file_blocks(shared->pool, shared->user_id, shared->allowed_roots,
                                                           context);
    });
    hooks.context_blocks.push_back([shared](AssembledContext& context, const AssemblyRequest&) {
        error_log::render_error_log_block(context, *shared->error_log);
    });

    hooks.collapse = [](const AssembledContext& context, std::uint32_t iteration, const agentic_loop::LoopConfig& config,
                        const std::vector<std::string>&) {
        history_view::CollapseOptions options{
            .current_iteration = iteration,
            .keep_recent_iterations = config.collapse_recent_iterations,
            .collapse_threshold_chars = config.collapse_threshold,
            .result_exemptions = {},
        };
        auto collapsed =
            history_view::build_collapsed_messages(context.messages_for_llm, context.message_iterations, options);
        return agentic_loop::CollapsedMessages{std::move(collapsed.messages), collapsed.collapsed_blocks,
                                               collapsed.collapsed_chars};
    };

    hooks.summarize = [](const std::vector<llm_core::Message>& messages, const std::optional<std::string>& user_summary,
                         const llm_core::LlmProvider& provider, std::stop_token) {
        return compaction::generate_summary(messages, user_summary, compaction::SummaryModel{provider, std::nullopt});
    };

    hooks.protocol_cursor = [shared](const Uuid& session_id) {
        return protocol_steps::cursor_for(protocol_steps::installed_sessions().get(), shared->user_id, session_id);
    };

    hooks.estimate_cost = [shared](const std::string& model, const agentic_loop::TokenTotals& totals) {
        return usage::estimate_turn_cost(shared->pool, shared->user_id, shared->session_id, model, totals);
    };

    struct Snapshots {
        std::optional<iteration_snapshots::TurnCapture> capture;
        std::optional<Uuid> current;  // the row of the call in flight
    };
    auto snapshots = std::make_shared<Snapshots>();
    hooks.before_model_call = [shared, snapshots](std::uint32_t iteration, const llm_core::CompletionRequest& request,
                                                  const agentic_loop::CollapsedMessages& counts,
                                                  const agentic_loop::EventSender& events) {
        if (!snapshots->capture)
            snapshots->capture = iteration_snapshots::decide_capture(shared->pool, shared->session_id);
        snapshots->current.reset();
        if (!snapshots->capture->is_enabled) return;
        auto index = [](const std::optional<std::size_t>& value) {
            return value ? std::optional(static_cast<std::int32_t>(*value)) : std::nullopt;
        };
        iteration_snapshots::PreCall call{
            .iteration = iteration,
            .model = request.model.value_or(""),
            .system_prompt = request.system.value_or(""),
            .messages = request.messages,
            .tools = request.tools,
            .cache_checkpoint_index = index(request.cache_checkpoint_index),
            .within_turn_cache_index = index(request.within_turn_cache_index),
            .collapsed_blocks = counts.collapsed_blocks,
            .collapsed_chars = counts.collapsed_chars,
        };
        if (auto event = iteration_snapshots::capture_pre_call(shared->pool, *snapshots->capture, call)) {
            snapshots->current = event->snapshot_id;
            events.send(std::move(*event));
        }
    };
    hooks.after_model_call = [shared, snapshots](std::uint32_t iteration, const llm_core::event::Usage& reported,
                                                 llm_core::StopReason stop, const agentic_loop::EventSender& events) {
        if (!snapshots->current) return;
        usage::IterationUsage usage{reported.input_tokens, reported.output_tokens,
                                    reported.cache_creation_input_tokens, reported.cache_read_input_tokens};
        auto stop_text = std::string(llm_core::stop_reason_text(stop));
        iteration_snapshots::complete_detached(shared->pool, *snapshots->current, usage, stop_text);
        events.send(iteration_snapshots::completion_event(*snapshots->current, iteration, usage, stop_text));
        snapshots->current.reset();
    };

    hooks.record_tool_failure = [shared](agentic_loop::ToolFailureEntry entry) {
        auto source = std::string_view(entry.source);
        source.remove_prefix(std::min(source.size(), std::string_view("tool_error: ").size()));
        shared->error_log->append(error_log::tool_failure(source, std::move(entry.details), entry.iteration));
    };
    return hooks;
}

}  // namespace orvel_backend::agent::loop_hooks
