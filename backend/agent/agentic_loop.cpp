#include "agent/agentic_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "agent/agent_session_service.hpp"
#include "agent/checklist_service.hpp"
#include "agent/tool_dispatch.hpp"
#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::agentic_loop {
namespace {

namespace session_service = services::agent_session_service;
using llm_core::Message;
using llm_core::StopReason;
using tool_dispatch::ToolCall;

constexpr std::string_view kLoopTarget = "orvel_backend::agent::loop";
constexpr std::string_view kTurnTarget = "orvel_backend::agent::agentic_loop";
constexpr std::string_view kTokensTarget = "orvel_backend::agent::tokens";
constexpr std::string_view kInterjectTarget = "orvel_backend::agent::interject";

constexpr std::size_t kStuckWindow = 5;

constexpr std::string_view kVerifyEditsNudge =
    "You staged file edits this turn but never called `verify_edits`. Run `verify_edits` now to compile / "
    "type-check the changes before you finish — fix anything it reports. If it passes, confirm briefly and end "
    "the turn.";
constexpr std::string_view kMultiFileNudge =
    "You're editing multiple files with no plan declared — call `add_checklist_item` to make the scope and "
    "order of this work visible before you continue.";

const std::set<std::string, std::less<>> kResearchTools = {
    "grep", "fetch_url", "list_rows", "web_search", "rag_search", "search_rows", "fulltext_search", "read_tool_result"};
const std::set<std::string, std::less<>> kPersistingTools = {
    "create_row", "update_row", "add_column", "write_file", "edit_file", "add_reference_column", "create_entity_type"};

long long as_long(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<long long>(value);
}

// What one model call produced.
struct IterationResponse {
    std::vector<llm_core::ContentBlock> content;
    std::string text;
    std::string thinking;
    std::optional<std::string> signature;
    std::vector<ToolCall> tool_calls;
    llm_core::event::Usage usage;
    StopReason stop_reason = StopReason::EndTurn;

    void close_buffers() {
        if (!thinking.empty()) {
            content.push_back(llm_core::ThinkingBlock{std::move(thinking), std::move(signature)});
            thinking.clear();
            signature.reset();
        }
        if (!text.empty()) {
            content.push_back(llm_core::TextBlock{std::move(text)});
            text.clear();
        }
    }
};

struct IterationActivity {
    std::uint64_t research_calls = 0;
    std::uint64_t mutating_calls = 0;
    std::uint64_t error_results = 0;
    std::vector<std::string> handles_produced;
    std::vector<std::string> handles_read;
};

IterationActivity activity_of(const std::vector<ToolCall>& calls,
                              const std::vector<llm_core::ToolResultBlock>& results) {
    IterationActivity activity;
    for (const auto& call : calls) {
        if (kResearchTools.contains(call.name)) ++activity.research_calls;
        if (kPersistingTools.contains(call.name)) ++activity.mutating_calls;
        if (call.name == "read_tool_result" && call.input.is_object()) {
            auto ref = call.input.find("ref_id");
            if (ref != call.input.end() && ref->is_string()) activity.handles_read.push_back(ref->get<std::string>());
        }
    }
    for (const auto& result : results) {
        if (result.is_error.value_or(false)) ++activity.error_results;
        auto parsed = nlohmann::json::parse(result.content, nullptr, false);
        if (!parsed.is_object()) continue;
        auto ref = parsed.find("ref_id");
        if (ref != parsed.end() && ref->is_string()) activity.handles_produced.push_back(ref->get<std::string>());
    }
    return activity;
}

std::string input_key_text(const nlohmann::json& input) {
    try {
        return input.dump();  // object keys come out sorted
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

class TurnLoop {
public:
    explicit TurnLoop(const TurnRun& run) : run_(run), state_(run.state) {}

    bool run(std::optional<std::string> user_text) {
        prepare(std::move(user_text));
        auto max_iterations = static_cast<std::uint32_t>(std::max(run_.config.limits.max_iterations, 0));
        for (std::uint32_t iteration = 1; iteration <= max_iterations && !is_done_; ++iteration) {
            if (stopped()) break;
            run_iteration(iteration, max_iterations);
        }
        if (stopped()) {
            finish_stopped();
            return true;
        }
        end_turn();
        return false;
    }

private:
    bool stopped() const { return run_.stop.stop_requested(); }
    void send(AgentEvent event) const { run_.events.send(std::move(event)); }
    void push(Message message, std::uint32_t iteration) { state_.history.push_block(std::move(message), iteration); }
    void push_user_text(std::string_view text, std::uint32_t iteration) {
        push(Message::user_text(std::string(text)), iteration);
    }

    void prepare(std::optional<std::string> user_text) {
        state_.history.reconcile_for_new_turn();
        if (user_text) state_.history.push_block(Message::user_text(std::move(*user_text)), std::nullopt);
        known_tools_ = run_.tools.tool_names();
        known_tools_.push_back("checklist_state");
        definitions_ = run_.tools.definitions();
        enrich_with_personas();
        for (const auto& definition : definitions_)
            tools_chars_ += llm_core::to_json_text(definition).size();
    }

    void enrich_with_personas() {
        auto personas = load_personas();
        if (!personas || personas->empty()) return;
        std::vector<std::string> names;
        std::vector<std::string> lines;
        for (const auto& [name, description] : *personas) {
            names.push_back(name);
            lines.push_back(description.empty() ? fmt::format("`{}`", name)
                                                : fmt::format("`{}` — {}", name, description));
        }
        auto hint = fmt::format(" Available Personas: {}.", fmt::join(lines, "; "));
        for (auto& definition : definitions_) {
            std::string pointer;
            if (definition.name == "spawn_subagents") pointer = "/properties/tasks/items/properties/persona";
            if (definition.name == "delegate_task") pointer = "/properties/persona";
            if (pointer.empty()) continue;
            auto json_pointer = nlohmann::json::json_pointer(pointer);
            if (!definition.input_schema.contains(json_pointer)) continue;
            auto& node = definition.input_schema[json_pointer];
            if (!node.is_object()) continue;
            node["enum"] = names;
            if (auto description = node.find("description"); description != node.end() && description->is_string())
                *description = description->get<std::string>() + hint;
        }
    }

    std::optional<std::vector<std::pair<std::string, std::string>>> load_personas() {
        auto rows = [&]() -> Result<std::vector<std::pair<std::string, std::string>>> {
            auto connection = TRY(run_.context.pool.acquire());
            auto result = TRY(connection->execute(
                "SELECT name, description FROM personas WHERE user_id = $1 ORDER BY is_built_in DESC, name ASC",
                run_.context.user_id.value));
            std::vector<std::pair<std::string, std::string>> personas;
            for (const auto& row : result.rows())
                personas.emplace_back(TRY(row.text("name")), TRY(row.opt_text("description")).value_or(""));
            return personas;
        }();
        if (!rows) {
            log::emit(log::Level::Warn, kTurnTarget,
                      "persona list fetch failed; tool definitions will use the static `persona` description only",
                      {log::field("user_id", run_.context.user_id.value), log::field("error", rows.error().message())});
            return std::nullopt;
        }
        return std::move(*rows);
    }

    // ---- one iteration ------------------------------------------------

    void run_iteration(std::uint32_t iteration, std::uint32_t max_iterations) {
        compact_if_over_budget(iteration);
        drain_interjections(iteration);
        auto response = call_model(iteration);
        if (stopped()) {
            keep_partial_reply(response, iteration);
            return;
        }
        if (!account_usage(response, iteration)) return;
        last_stop_reason_ = std::string(llm_core::stop_reason_text(response.stop_reason));
        if (run_.hooks.after_model_call)
            run_.hooks.after_model_call(iteration, response.usage, response.stop_reason, run_.events);
        if (response.usage.output_tokens == 0)
            log::emit(log::Level::Warn, kLoopTarget, "LLM iteration returned 0 output tokens — empty assistant response",
                      {log::field("iteration", iteration), log::field("model", state_.model),
                       log::field("stop_reason", *last_stop_reason_),
                       log::field("input_tokens", response.usage.input_tokens),
                       log::field("cache_read_tokens", response.usage.cache_read_input_tokens)});
        bool has_tool_calls = !response.tool_calls.empty();
        if (!response.content.empty()) push(Message{llm_core::Role::Assistant, response.content}, iteration);
        send_stop_notices(response, iteration);

        if (response.stop_reason == StopReason::ToolUse && has_tool_calls) {
            run_tool_iteration(response, iteration, max_iterations);
            return;
        }
        if (has_tool_calls) {
            // A reply cut short (max tokens, time-out, error) still holds
            // tool_use blocks; each needs its answer or the provider refuses
            // the next request.
            auto why = fmt::format("the reply ended with stop reason `{}` before the call could run",
                                   llm_core::stop_reason_text(response.stop_reason));
            push_results(tool_dispatch::not_executed_results(response.tool_calls, why), iteration);
        }
        answer_without_tools(response, iteration);
    }

    // ---- in-turn compaction -------------------------------------------

    std::uint64_t estimate_context_tokens(std::uint32_t iteration) {
        // The per-iteration context blocks are not part of the budget test.
        auto assembled = assemble(iteration, false);
        std::uint64_t tokens = estimate_token_count(state_.system_prompt.size()) + estimate_token_count(tools_chars_);
        for (const auto& message : assembled.messages_for_llm)
            tokens += estimate_token_count(llm_core::to_json_text(message).size());
        return tokens;
    }

    void compact_if_over_budget(std::uint32_t iteration) {
        if (!run_.hooks.summarize) return;
        auto estimate = estimate_context_tokens(iteration);
        auto budget = static_cast<std::uint64_t>(run_.config.reserve_tokens) + estimate;
        if (budget <= run_.config.context_window) return;
        const auto& iterations = state_.history.iterations;
        auto first_tagged = std::find_if(iterations.begin(), iterations.end(), [](auto tag) { return tag.has_value(); });
        auto first = static_cast<std::size_t>(first_tagged - iterations.begin());
        auto cut = first == 0 ? 0 : first - 1;
        if (cut < 2) {
            log::emit(log::Level::Info, kTokensTarget, "over budget but nothing compactable (cut < 2)", {});
            return;
        }
        std::vector<Message> compactable(state_.history.messages.begin(),
                                         state_.history.messages.begin() + static_cast<std::ptrdiff_t>(cut));
        log::emit(log::Level::Info, kTokensTarget, "compaction triggered",
                  {log::field("messages_to_compact", static_cast<long long>(cut))});
        auto summary = run_.hooks.summarize(compactable, state_.user_summary, run_.provider, run_.stop);
        if (!summary) {
            log::emit(log::Level::Warn, kTokensTarget, "compaction summarization failed, continuing without compacting",
                      {log::field("error", summary.error().message())});
            return;
        }
        std::optional<Uuid> anchor;
        for (auto index = cut; index-- > 0;)
            if (state_.history.message_ids[index]) {
                anchor = state_.history.message_ids[index];
                break;
            }
        persist_pre_summary(*summary, anchor);
        state_.pre_summary = std::move(*summary);
        state_.pre_summary_anchor = anchor;
        auto after = estimate_context_tokens(iteration);
        auto saved = estimate > after ? estimate - after : 0;
        auto messages_after = assemble(iteration, false).messages_for_llm.size();
        send(events::Compaction{state_.history.size(), messages_after,
                                static_cast<std::uint32_t>(std::min<std::uint64_t>(saved, UINT32_MAX))});
        send(events::NextTurnContextChanged{"auto_compaction"});
    }

    void persist_pre_summary(const std::string& summary, const std::optional<Uuid>& anchor) {
        if (!state_.session_id) return;
        auto stored = [&]() -> Result<void> {
            auto connection = TRY(run_.context.pool.acquire());
            TRY(connection->execute(
                "UPDATE agent_sessions SET pre_summary_text = $2, pre_summary_anchor_message_id = $3, "
                "pre_summary_generated_at = now(), updated_at = now() WHERE session_id = $1",
                *state_.session_id, summary, anchor));
            return {};
        }();
        if (!stored)
            log::emit(log::Level::Warn, kTokensTarget, "compaction: failed to persist pre_summary, continuing in-memory only",
                      {log::field("error", stored.error().message())});
    }

    // ---- interjections ------------------------------------------------

    void drain_interjections(std::uint32_t iteration) {
        if (!run_.interjections) return;
        while (auto message_id = run_.interjections->try_receive()) {
            auto row = session_service::fetch_interjection_by_id(run_.context.pool, *message_id);
            if (!row) {
                log::emit(log::Level::Warn, kInterjectTarget, "fetch_interjection_by_id failed; leaving for resend",
                          {log::field("message_id", *message_id), log::field("error", row.error().message())});
                continue;
            }
            if (!*row) {
                log::emit(log::Level::Warn, kInterjectTarget, "drained interjection id not found in DB; ignoring",
                          {log::field("message_id", *message_id)});
                continue;
            }
            std::vector<llm_core::ContentBlock> blocks;
            if ((*row)->content.is_array()) {
                if (auto parsed = llm_core::read_content_blocks((*row)->content)) blocks = std::move(*parsed);
            }
            state_.history.push_block(Message{llm_core::Role::User, std::move(blocks)}, std::nullopt, *message_id);
            auto marked = session_service::mark_interjection_delivered(run_.context.pool, *message_id,
                                                                       static_cast<std::int32_t>(iteration));
            if (!marked)
                log::emit(log::Level::Warn, kInterjectTarget, "mark_interjection_delivered failed",
                          {log::field("message_id", *message_id), log::field("iteration", iteration),
                           log::field("error", marked.error().message())});
            send(events::InterjectionDelivered{*message_id, iteration});
        }
    }

    // ---- the model call -----------------------------------------------

    AssembledContext assemble(std::uint32_t iteration, bool with_blocks = true) {
        AssemblyRequest request{state_, iteration, tools_chars_};
        AssembledContext assembled;
        if (run_.hooks.assemble) {
            assembled = run_.hooks.assemble(request);
        } else {
            assembled.messages_for_llm = state_.history.messages;
            assembled.message_iterations = state_.history.iterations;
        }
        if (with_blocks)
            for (const auto& inject_block : run_.hooks.context_blocks) inject_block(assembled, request);
        return assembled;
    }

    llm_core::CompletionRequest build_request(std::uint32_t iteration) {
        auto assembled = assemble(iteration);
        llm_core::CompletionRequest request;
        // Cache positions follow the tags: the end of what the turn started
        // with, and the end of what earlier iterations of this turn added.
        for (std::size_t index = 0; index < assembled.message_iterations.size(); ++index) {
            const auto& tag = assembled.message_iterations[index];
            if (!tag) request.cache_checkpoint_index = index;
            if (iteration > 1 && tag && *tag < iteration) request.within_turn_cache_index = index;
        }
        if (run_.hooks.collapse) {
            auto collapsed = run_.hooks.collapse(assembled, iteration, run_.config, known_tools_);
            total_collapsed_chars_ += collapsed.collapsed_chars;
            collapse_counts_.collapsed_blocks = collapsed.collapsed_blocks;
            collapse_counts_.collapsed_chars = collapsed.collapsed_chars;
            request.messages = std::move(collapsed.messages);
        } else {
            request.messages = std::move(assembled.messages_for_llm);
        }
        request.system = state_.system_prompt;
        if (run_.context.session_id && run_.hooks.protocol_cursor) {
            if (auto cursor = run_.hooks.protocol_cursor(*run_.context.session_id))
                request.system = fmt::format(
                    "{}\n\n--- Protocol cursor (rebuilt each turn — supersedes message history) ---\n{}",
                    state_.system_prompt, *cursor);
        }
        request.tools = definitions_;
        if (!state_.model.empty()) request.model = state_.model;
        request.max_tokens = run_.config.max_tokens;
        return request;
    }

    IterationResponse call_model(std::uint32_t iteration) {
        auto request = build_request(iteration);
        std::uint64_t message_chars = 0;
        for (const auto& message : request.messages) message_chars += llm_core::to_json_text(message).size();
        auto total_chars = request.system->size() + tools_chars_ + message_chars;
        log::emit(log::Level::Info, kTokensTarget, "outgoing LLM request",
                  {log::field("iteration", iteration), log::field("system_chars", as_long(request.system->size())),
                   log::field("tool_count", as_long(request.tools.size())), log::field("tool_chars", as_long(tools_chars_)),
                   log::field("message_count", as_long(request.messages.size())),
                   log::field("message_chars", as_long(message_chars)), log::field("total_chars", as_long(total_chars)),
                   log::field("estimated_tokens", as_long(estimate_token_count(total_chars)))});
        if (run_.hooks.before_model_call) run_.hooks.before_model_call(iteration, request, collapse_counts_, run_.events);

        IterationResponse response;
        auto stream = run_.provider.stream_conversation(std::move(request));
        while (auto item = stream.next(run_.stop)) {
            if (!*item) {
                auto message = item->error().to_string();
                log::emit(log::Level::Warn, kLoopTarget, "LLM stream returned error; ending iteration without assistant message",
                          {log::field("iteration", iteration), log::field("error", message)});
                send(events::Error{message});
                break;
            }
            if (!take_stream_event(**item, response, iteration)) break;
        }
        response.close_buffers();
        return response;
    }

    // False at the end of the stream.
    bool take_stream_event(const llm_core::StreamEvent& event, IterationResponse& response, std::uint32_t iteration) {
        namespace ev = llm_core::event;
        if (auto* text = event.get_if<ev::TextDelta>()) {
            response.text += text->text;
            send(events::TextDelta{text->text, iteration});
        } else if (auto* thinking = event.get_if<ev::ThinkingDelta>()) {
            response.thinking += thinking->text;
            if (thinking->signature) response.signature = thinking->signature;
            send(events::ThinkingDelta{thinking->text, iteration});
        } else if (auto* call = event.get_if<ev::ToolUseComplete>()) {
            response.close_buffers();
            response.content.push_back(llm_core::ToolUseBlock{call->id, call->name, call->input});
            response.tool_calls.push_back({call->id, call->name, call->input});
        } else if (auto* usage = event.get_if<ev::Usage>()) {
            response.usage = *usage;
        } else if (auto* stop = event.get_if<ev::Stop>()) {
            response.stop_reason = stop->reason;
        } else if (event.get_if<ev::Done>()) {
            return false;
        }
        return true;
    }

    // A stop mid-stream keeps the text and thinking that arrived; its tool
    // calls are answered as not executed.
    void keep_partial_reply(IterationResponse& response, std::uint32_t iteration) {
        add_usage(response.usage);
        if (response.content.empty()) return;
        push(Message{llm_core::Role::Assistant, response.content}, iteration);
        if (!response.tool_calls.empty())
            push_results(tool_dispatch::not_executed_results(response.tool_calls, "the turn was stopped before this call ran"),
                         iteration);
    }

    void add_usage(const llm_core::event::Usage& usage) {
        turn_tokens_ += TokenTotals{usage.input_tokens, usage.output_tokens, usage.cache_creation_input_tokens,
                                    usage.cache_read_input_tokens};
    }

    // Adds the call's usage and applies the spend caps; false when a cap ended the turn.
    bool account_usage(const IterationResponse& response, std::uint32_t iteration) {
        add_usage(response.usage);
        const auto& config = run_.config;
        if (config.max_input_tokens != 0 && turn_tokens_.input_tokens > config.max_input_tokens) {
            log::emit(log::Level::Warn, kLoopTarget, "input token cap exceeded; aborting turn",
                      {log::field("iteration", iteration), log::field("total_input_tokens", as_long(turn_tokens_.input_tokens)),
                       log::field("max_input_tokens", as_long(config.max_input_tokens))});
            return stop_turn(TurnEndReason::SpendCap,
                             fmt::format("Spend cap reached: {} input tokens exceeds the limit of {} input tokens.",
                                         turn_tokens_.input_tokens, config.max_input_tokens));
        }
        if (config.max_total_tokens != 0 && turn_tokens_.total() > config.max_total_tokens) {
            log::emit(log::Level::Warn, kLoopTarget, "total token cap exceeded; aborting turn",
                      {log::field("iteration", iteration), log::field("total_tokens", as_long(turn_tokens_.total())),
                       log::field("max_total_tokens", as_long(config.max_total_tokens))});
            return stop_turn(TurnEndReason::SpendCap,
                             fmt::format("Spend cap reached: {} total tokens (input + output) exceeds the limit of {} "
                                         "total tokens.",
                                         turn_tokens_.total(), config.max_total_tokens));
        }
        if (config.max_cost_micro_usd != 0) {
            auto cost = run_.hooks.estimate_cost
                            ? run_.hooks.estimate_cost(state_.model, turn_tokens_)
                            : estimate_cost_fallback(state_.model, turn_tokens_.input_tokens, turn_tokens_.output_tokens);
            if (cost > config.max_cost_micro_usd) {
                log::emit(log::Level::Warn, kLoopTarget, "cost cap exceeded; aborting turn",
                          {log::field("iteration", iteration), log::field("estimated_cost_micro_usd", as_long(cost)),
                           log::field("max_cost_micro_usd", as_long(config.max_cost_micro_usd))});
                return stop_turn(TurnEndReason::SpendCap,
                                 fmt::format("Spend cap reached: estimated cost ${:.4f} exceeds the limit of ${:.4f}.",
                                             static_cast<double>(cost) / 1e6,
                                             static_cast<double>(config.max_cost_micro_usd) / 1e6));
            }
        }
        return true;
    }

    void send_stop_notices(const IterationResponse& response, std::uint32_t iteration) {
        const auto& usage = response.usage;
        switch (response.stop_reason) {
            case StopReason::Timeout:
                send(events::Error{
                    "LLM stream timed out — response is incomplete. Any partial output above was captured; the model "
                    "may still be generating on the provider side."});
                break;
            case StopReason::MaxTokens:
                if (usage.output_tokens == 0) {
                    send(events::Error{fmt::format(
                        "LLM iteration {} hit `max_tokens` with zero output — the prompt ({} input tokens) consumed the "
                        "entire context window, leaving no room for a response. Reduce input size or raise `num_ctx` "
                        "on the model.",
                        iteration, usage.input_tokens)});
                } else if (!response.tool_calls.empty()) {
                    log::emit(log::Level::Warn, kLoopTarget,
                              "LLM iteration hit `max_tokens` mid-turn with tool calls present; the final tool call's "
                              "arguments may have been truncated and dropped. Consider raising `max_tokens` for "
                              "tool-heavy turns.",
                              {log::field("iteration", iteration), log::field("output_tokens", usage.output_tokens),
                               log::field("tool_calls", as_long(response.tool_calls.size()))});
                }
                break;
            case StopReason::Error:
                send(events::Error{fmt::format(
                    "LLM iteration {} ended with an unrecognized finish_reason (often `content_filter`, a "
                    "provider-side policy block, or an error chunk). Output: {} tokens.",
                    iteration, usage.output_tokens)});
                break;
            default:
                break;
        }
    }

    // ---- tools and the iteration's tail -------------------------------

    void push_results(std::vector<llm_core::ToolResultBlock> results, std::uint32_t iteration) {
        std::vector<llm_core::ContentBlock> blocks;
        blocks.reserve(results.size());
        for (auto& result : results) blocks.emplace_back(std::move(result));
        push(Message{llm_core::Role::User, std::move(blocks)}, iteration);
    }

    void run_tool_iteration(const IterationResponse& response, std::uint32_t iteration, std::uint32_t max_iterations) {
        tool_dispatch::DispatchEnv env{run_.tools, run_.context, run_.events, run_.hooks, iteration, run_.stop};
        auto dispatched = tool_dispatch::run_calls(response.tool_calls, env, facts_);
        bool error_hint_due = count_errors(response.tool_calls, dispatched.results);
        auto activity = activity_of(response.tool_calls, dispatched.results);
        push_results(std::move(dispatched.results), iteration);
        if (dispatched.was_stopped) return;
        if (dispatched.awaits_approval) {
            is_done_ = true;  // the user decides before the model goes on
            return;
        }
        if (error_hint_due) {
            log::emit(log::Level::Warn, kTokensTarget, "error loop detected, injecting hint after tool_result",
                      {log::field("tool", error_tool_.value_or("unknown"))});
            push_user_text(fmt::format("The tool `{}` has errored {} times in a row. Stop retrying the same call — "
                                       "try a different tool or approach, or answer with what you already know.",
                                       error_tool_.value_or("unknown"), run_.config.limits.max_consecutive_tool_errors),
                           iteration);
        }
        consider_multi_file_gate(iteration);
        auto reads = std::count_if(response.tool_calls.begin(), response.tool_calls.end(),
                                   [](const ToolCall& call) { return call.name == "read_tool_result"; });
        if (reads > 0) {
            read_result_calls_ += static_cast<std::uint64_t>(reads);
            log::emit(log::Level::Info, kTokensTarget, "iteration body-read discipline",
                      {log::field("iteration", iteration), log::field("read_result_calls", static_cast<long long>(reads))});
        }
        if (check_stuck(std::move(activity), iteration)) return;
        if (check_same_tool(response.tool_calls, iteration)) return;
        send_turn_complete(iteration, response.usage);
        if (iteration == max_iterations) {
            send(events::Error{fmt::format("Max iterations ({}) reached", max_iterations)});
            end_reason_ = TurnEndReason::Unfinished;
        }
    }

    // The consecutive-error count; true when the hint is due now.
    bool count_errors(const std::vector<ToolCall>& calls, const std::vector<llm_core::ToolResultBlock>& results) {
        bool all_failed = std::all_of(results.begin(), results.end(),
                                      [](const auto& result) { return result.is_error.value_or(false); });
        if (!all_failed) {
            consecutive_errors_ = 0;
            error_tool_.reset();
            return false;
        }
        if (calls.size() == 1) {
            if (error_tool_ == calls.front().name) {
                ++consecutive_errors_;
            } else {
                error_tool_ = calls.front().name;
                consecutive_errors_ = 1;
            }
        } else {
            ++consecutive_errors_;
            error_tool_.reset();
        }
        auto threshold = static_cast<std::uint32_t>(std::max(run_.config.limits.max_consecutive_tool_errors, 1));
        if (consecutive_errors_ < threshold) return false;
        consecutive_errors_ = 0;
        return true;
    }

    void consider_multi_file_gate(std::uint32_t iteration) {
        if (multi_file_considered_ || facts_.edited_paths.size() < 2) return;
        multi_file_considered_ = true;
        auto distinct_paths = static_cast<long long>(facts_.edited_paths.size());
        if (run_.context.session_id) {
            auto items = services::checklist_service::list_items_for_session(run_.context.pool, *run_.context.session_id);
            if (!items || !items->empty()) {
                log::emit(log::Level::Debug, kLoopTarget, "multi-file edit checklist gate suppressed: active checklist present",
                          {log::field("iteration", iteration), log::field("distinct_paths", distinct_paths)});
                return;
            }
        }
        facts_.multi_file_gate_fired = true;
        log::emit(log::Level::Info, kLoopTarget, "multi-file edit checklist gate fired: nudging agent to declare a plan",
                  {log::field("iteration", iteration), log::field("distinct_paths", distinct_paths)});
        push_user_text(kMultiFileNudge, iteration);
    }

    // True when the stuck-turn cap ended the turn.
    bool check_stuck(IterationActivity activity, std::uint32_t iteration) {
        window_.push_back(std::move(activity));
        if (window_.size() < kStuckWindow) return false;
        std::uint64_t research = 0, mutating = 0, errors = 0;
        std::set<std::string> produced;
        std::set<std::string> read;
        for (const auto& record : window_)
            read.insert(record.handles_read.begin(), record.handles_read.end());
        for (auto record = window_.end() - kStuckWindow; record != window_.end(); ++record) {
            research += record->research_calls;
            mutating += record->mutating_calls;
            errors += record->error_results;
            produced.insert(record->handles_produced.begin(), record->handles_produced.end());
        }
        auto unread = std::count_if(produced.begin(), produced.end(), [&](const auto& ref) { return !read.contains(ref); });
        if (mutating != 0 || research < 5 || (unread == 0 && errors == 0)) return false;
        if (stuck_strikes_ != UINT32_MAX) ++stuck_strikes_;
        log::emit(log::Level::Warn, kLoopTarget, "stuck-turn heuristic fired",
                  {log::field("iteration", iteration), log::field("research_in_window", as_long(research)),
                   log::field("mutating_in_window", as_long(mutating)),
                   log::field("unread_handles_in_window", static_cast<long long>(unread)),
                   log::field("errors_in_window", as_long(errors)), log::field("stuck_strikes", stuck_strikes_)});
        push_user_text(
            fmt::format("Heuristic: in the last {} iterations you made {} research calls without persisting anything. "
                        "Pause. Either (a) call `read_tool_result` on a specific ref_id you already have to dig in, (b) "
                        "state to the user what's blocking you and what input would help, or (c) persist whatever "
                        "partial information you have via `create_row`/`update_row`. Do NOT call another `web_search` or "
                        "`fetch_url` until one of (a)/(b)/(c) happens.",
                        kStuckWindow, research),
            iteration);
        auto cap = static_cast<std::uint32_t>(std::max(run_.config.limits.stuck_cap, 1));
        if (stuck_strikes_ < cap) return false;
        log::emit(log::Level::Warn, kLoopTarget, "stuck-turn cap reached; aborting turn early",
                  {log::field("stuck_strikes", stuck_strikes_)});
        return !stop_turn(TurnEndReason::StuckCap,
                          fmt::format("Agent stopped early: the same research pattern repeated {} times without "
                                      "persisting findings. Try restating the task, attaching context, or providing a "
                                      "manual list to work with.",
                                      run_.config.limits.stuck_cap));
    }

    // True when the same-tool-same-input cap ended the turn.
    bool check_same_tool(const std::vector<ToolCall>& calls, std::uint32_t iteration) {
        auto cap = static_cast<std::uint32_t>(std::max(run_.config.limits.max_same_tool_same_input, 1));
        for (const auto& call : calls) {
            auto count = ++same_input_counts_[{call.name, input_key_text(call.input)}];
            if (count < cap) continue;
            log::emit(log::Level::Warn, kLoopTarget, "same-tool-same-input cap reached; aborting turn early",
                      {log::field("iteration", iteration), log::field("tool", call.name),
                       log::field("tool_input_counts", count)});
            return !stop_turn(TurnEndReason::SameToolCap,
                              fmt::format("Agent stopped early: `{}` was called {} times with the same input without "
                                          "making progress. Try rephrasing the request, providing more context, or "
                                          "using a different approach.",
                                          call.name, run_.config.limits.max_same_tool_same_input));
        }
        return false;
    }

    void answer_without_tools(const IterationResponse& response, std::uint32_t iteration) {
        if (!verify_gate_fired_ && !facts_.verify_edits_called && !facts_.edited_paths.empty() &&
            run_.tools.contains("verify_edits")) {
            verify_gate_fired_ = true;
            log::emit(log::Level::Info, kLoopTarget,
                      "verify-edits gate fired: nudging agent to verify staged edits before finishing",
                      {log::field("iteration", iteration),
                       log::field("distinct_paths", static_cast<long long>(facts_.edited_paths.size()))});
            push_user_text(kVerifyEditsNudge, iteration);
            return;
        }
        send_turn_complete(iteration, response.usage);
        end_reason_ = TurnEndReason::Completed;
        is_done_ = true;
    }

    void send_turn_complete(std::uint32_t iteration, const llm_core::event::Usage& usage) {
        send(events::TurnComplete{iteration, usage.input_tokens, usage.output_tokens,
                                  usage.cache_creation_input_tokens, usage.cache_read_input_tokens});
    }

    // Sends the stop's error and ends the turn; always false, for `return stop_turn(...)`.
    bool stop_turn(TurnEndReason reason, std::string message) {
        send(events::Error{std::move(message)});
        end_reason_ = reason;
        is_done_ = true;
        return false;
    }

    // ---- turn end -----------------------------------------------------

    void record_totals() {
        state_.token_totals += turn_tokens_;
        log::emit(log::Level::Info, kTokensTarget, "turn complete",
                  {log::field("total_collapsed_chars", as_long(total_collapsed_chars_)),
                   log::field("read_result_calls", as_long(read_result_calls_))});
        if (facts_.multi_file_gate_fired)
            log::emit(log::Level::Info, kLoopTarget, "multi-file edit checklist gate outcome",
                      {log::field("distinct_paths", static_cast<long long>(facts_.edited_paths.size())),
                       log::field("checklist_item_followed", facts_.checklist_item_followed ? 1LL : 0LL)});
    }

    void end_turn() {
        state_.end_reason = end_reason_;
        record_totals();
        send(events::Done{turn_tokens_.input_tokens, turn_tokens_.output_tokens, turn_tokens_.cache_creation_tokens,
                          turn_tokens_.cache_read_tokens, last_stop_reason_});
    }

    // A stopped turn keeps what it produced; it sends no `done` and counts
    // as unfinished, so nothing continues it on its own.
    void finish_stopped() {
        state_.end_reason = TurnEndReason::Unfinished;
        record_totals();
    }

public:
    TokenTotals turn_tokens_;

private:
    const TurnRun& run_;
    TurnState& state_;
    std::vector<std::string> known_tools_;
    std::vector<llm_core::ToolDefinition> definitions_;
    std::uint64_t tools_chars_ = 0;
    std::uint64_t total_collapsed_chars_ = 0;
    CollapsedMessages collapse_counts_;  // the counts of the latest collapse (no messages kept)
    std::uint64_t read_result_calls_ = 0;
    std::optional<std::string> last_stop_reason_;
    TurnEndReason end_reason_ = TurnEndReason::Unfinished;
    bool is_done_ = false;
    tool_dispatch::TurnFacts facts_;
    bool verify_gate_fired_ = false;
    bool multi_file_considered_ = false;
    std::uint32_t consecutive_errors_ = 0;
    std::optional<std::string> error_tool_;
    std::vector<IterationActivity> window_;
    std::uint32_t stuck_strikes_ = 0;
    std::map<std::pair<std::string, std::string>, std::uint32_t> same_input_counts_;
};

}  // namespace

void EventSender::send(AgentEvent event) const {
    if (channel_) (void)channel_->send(std::move(event), stop_);
}

std::string not_executed_text(std::string_view why) {
    return fmt::format("Tool call not executed: {}.", why);
}

std::optional<std::string> file_tool_path_field(std::string_view tool_name, const nlohmann::json& input) {
    std::string_view key;
    if (tool_name == "write_file" || tool_name == "edit_file") key = "path";
    if (tool_name == "move_file") key = "source_path";
    if (key.empty() || !input.is_object()) return std::nullopt;
    auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::uint64_t estimate_token_count(std::uint64_t chars) {
    auto estimate = std::round(static_cast<double>(chars) / 3.5);
    return estimate >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(estimate);
}

std::uint64_t estimate_cost_fallback(std::string_view model, std::uint64_t input_tokens, std::uint64_t output_tokens) {
    struct Price {
        std::string_view prefix;
        std::uint64_t input_per_million;
        std::uint64_t output_per_million;
    };
    static constexpr Price kPrices[] = {
        {"claude", 3'000'000, 15'000'000}, {"gpt", 2'500'000, 10'000'000}, {"gemini", 1'250'000, 5'000'000}};
    for (const auto& price : kPrices) {
        if (!model.starts_with(price.prefix)) continue;
        // 128-bit products: a turn's token sums times a price per million
        // can pass 64 bits before the division brings them back.
        auto cost = (static_cast<unsigned __int128>(input_tokens) * price.input_per_million +
                     static_cast<unsigned __int128>(output_tokens) * price.output_per_million) /
                    1'000'000;
        return cost > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(cost);
    }
    return 0;
}

bool run_turn(std::optional<std::string> user_text, const TurnRun& run) {
    TurnLoop loop(run);
    return loop.run(std::move(user_text));
}

TurnOutcome run_turn_owned(TurnInputs inputs) {
    auto tools = inputs.tools ? std::move(*inputs.tools)
                              : registry::build_filtered_registry(
                                    {inputs.state.session_id, inputs.state.enabled_tools, inputs.context.is_local,
                                     inputs.state.active_mcp_servers},
                                    inputs.mcp_tools);
    TurnOutcome outcome;
    outcome.first_new_message = inputs.state.history.size();
    auto before = inputs.state.token_totals;
    TurnRun run{tools,          inputs.state, inputs.config, inputs.context, *inputs.provider, inputs.events,
                inputs.interjections.get(), inputs.hooks, inputs.stop};
    outcome.was_stopped = run_turn(std::move(inputs.user_text), run);
    outcome.turn_tokens = TokenTotals{inputs.state.token_totals.input_tokens - before.input_tokens,
                                      inputs.state.token_totals.output_tokens - before.output_tokens,
                                      inputs.state.token_totals.cache_creation_tokens - before.cache_creation_tokens,
                                      inputs.state.token_totals.cache_read_tokens - before.cache_read_tokens};
    outcome.state = std::move(inputs.state);
    outcome.interjections = std::move(inputs.interjections);
    return outcome;
}

}  // namespace orvel_backend::agent::agentic_loop
