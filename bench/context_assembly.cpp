// What each model call of a long conversation pays before it is sent: context
// assembly of a 2,000-message history (window, overrides, summary anchor and
// pair forcing over tool traffic), then the history view over its result.

#include "agent/context_assembly.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/history_view.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
using llm_core::Message;
using llm_core::Role;

// Exchanges of four messages: the user's question, a tool call, its large
// result, the answer. Every message is stored; the last two belong to the
// running turn. A tenth of the messages carry an override, and the summary
// covers the first quarter.
context_assembly::ContextAssemblyInput long_history(std::size_t count) {
    context_assembly::ContextAssemblyInput input;
    input.system_prompt = std::string(12000, 's');
    input.tools_chars = 40000;
    input.default_n = 200;
    input.pre_summary = "Earlier: the user imported invoices and asked for a report.";
    for (std::size_t index = 0; index < count; ++index) {
        auto id = "toolu_" + std::to_string(index / 4);
        Message message;
        switch (index % 4) {
            case 0:
                message = Message::user_text("Question " + std::to_string(index) + std::string(200, 'q'));
                break;
            case 1:
                message =
                    Message{Role::Assistant,
                            {llm_core::ToolUseBlock{id, "query_rows", {{"filter", std::string(300, 'f')}}}}};
                break;
            case 2:
                message =
                    Message{Role::User, {llm_core::ToolResultBlock{id, std::string(3000, 'r'), {}, {}}}};
                break;
            default:
                message = Message::assistant_text("Answer " + std::string(400, 'a'));
                break;
        }
        input.messages.push_back(std::move(message));
        input.message_iterations.push_back(index + 2 >= count ? std::optional<std::uint32_t>(1)
                                                              : std::nullopt);
        input.message_ids.push_back(Uuid::new_v4());
        if (index % 10 == 3) input.message_overrides[*input.message_ids.back()] = index % 20 == 3;
    }
    input.pre_summary_anchor_message_id = input.message_ids[count / 4];
    return input;
}

void AssembleContext2000(benchmark::State& state) {
    auto input = long_history(2000);
    for (auto _ : state) {
        auto context = context_assembly::assemble_context(input);
        benchmark::DoNotOptimize(context.estimated_tokens);
    }
}
BENCHMARK(AssembleContext2000)->Unit(benchmark::kMillisecond);

void AssembleAndCollapse2000(benchmark::State& state) {
    auto input = long_history(2000);
    history_view::CollapseOptions options{.current_iteration = 2};
    for (auto _ : state) {
        auto context = context_assembly::assemble_context(input);
        auto history = history_view::build_collapsed_messages(context.messages_for_llm,
                                                              context.message_iterations, options);
        benchmark::DoNotOptimize(history.collapsed_chars);
    }
}
BENCHMARK(AssembleAndCollapse2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
