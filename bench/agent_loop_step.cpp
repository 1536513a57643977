// The agent loop's own cost per iteration: a model that answers at once with
// one tool call (and, after the last step, with a plain answer) and a tool
// that returns at once, so what remains is the loop's bookkeeping: request
// building, stream consumption, dispatch, events, history and caps. Reports
// the time per step ("step" counter, seconds per step); the goal is under 5 ms.

#include <benchmark/benchmark.h>

#include <thread>

#include "agent/agentic_loop.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
namespace ev = llm_core::event;
using nlohmann::json;

constexpr std::uint32_t kStepsPerTurn = 50;

// Answers with a tool call until the conversation holds `kStepsPerTurn`
// rounds, then with text; every answer is ready before it is asked for.
class InstantModel final : public llm_core::LlmProvider {
public:
    std::string_view provider_name() const override { return "instant"; }
    const std::string& model() const override { return model_; }
    llm_core::LlmStream<llm_core::LlmChunk> stream_completion(std::string_view,
                                                              const std::optional<json>&) const override {
        return llm_core::LlmStream<llm_core::LlmChunk>::from_items({});
    }
    llm_core::LlmStream<llm_core::StreamEvent> stream_conversation(llm_core::CompletionRequest request) const override {
        auto round = request.messages.size() / 2;
        std::vector<llm_core::LlmItem<llm_core::StreamEvent>> items;
        if (round < kStepsPerTurn) {
            items.emplace_back(ev::TextDelta{"Checking the next row."});
            items.emplace_back(
                ev::ToolUseComplete{"toolu_" + std::to_string(round), "lookup", json{{"row", round}}});
            items.emplace_back(ev::Usage{1200, 40, 0, 0});
            items.emplace_back(ev::Stop{llm_core::StopReason::ToolUse});
        } else {
            items.emplace_back(ev::TextDelta{"All rows checked."});
            items.emplace_back(ev::Usage{1200, 10, 0, 0});
            items.emplace_back(ev::Stop{llm_core::StopReason::EndTurn});
        }
        items.emplace_back(ev::Done{});
        return llm_core::LlmStream<llm_core::StreamEvent>::from_items(std::move(items));
    }

private:
    std::string model_ = "instant";
};

class LookupTool final : public tool::Tool {
public:
    std::string_view name() const override { return "lookup"; }
    llm_core::ToolDefinition definition() const override {
        return {"lookup", "Looks a row up.", json{{"type", "object"}, {"properties", {{"row", {{"type", "integer"}}}}}}};
    }
    tool::ToolCategory category() const override { return tool::ToolCategory::EntityRead; }
    tool::ToolResult execute(json input, const tool::ToolContext&) const override {
        return tool::ToolOutput::success(json{{"row", input["row"]}, {"status", "ok"}, {"value", 42}}.dump());
    }
};

void BM_LoopStep(benchmark::State& state) {
    static auto pool = support::migrated_database("bench_agent_loop");
    if (!pool) {
        state.SkipWithError("no database");
        return;
    }
    auto provider = std::make_shared<InstantModel>();
    auto lookup = std::make_shared<LookupTool>();
    std::uint64_t steps = 0;
    for (auto _ : state) {
        auto channel = std::make_shared<agentic_loop::EventChannel>(agentic_loop::kEventChannelCapacity);
        std::jthread drain([channel] {
            while (channel->receive()) {
            }
        });
        agentic_loop::TurnInputs inputs{.state = {}, .context = {.pool = *pool, .user_id = UserId(Uuid::new_v4())}};
        inputs.state.system_prompt = "You are a benchmark agent.";
        inputs.user_text = "Check every row.";
        inputs.config = loop_limits::base_config();
        inputs.config.limits.max_iterations = kStepsPerTurn + 1;
        inputs.config.limits.max_same_tool_same_input = 50;
        inputs.provider = provider;
        inputs.events = agentic_loop::EventSender(channel);
        registry::ToolRegistry tools;
        tools.register_tool(lookup);
        inputs.tools = std::move(tools);
        auto outcome = agentic_loop::run_turn_owned(std::move(inputs));
        benchmark::DoNotOptimize(outcome.state.history.size());
        channel->close();
        steps += kStepsPerTurn + 1;
    }
    state.counters["step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoopStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
