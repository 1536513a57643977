// The agent loop end to end over scripted models: tool rounds paired by id,
// stops during a model stream and during a tool (with what the turn made so
// far stored), interjections, replies cut short with tool calls, failing
// tools, the limits and caps that end a turn, and a turn whose live stream
// has a subscriber that does not read.

#include "agent/agentic_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent/agent_session_service.hpp"
#include "agent/loop_hooks.hpp"
#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "llm_core/anthropic_client.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
using agentic_loop::TurnEndReason;
using llm_core::ContentBlock;
using llm_core::Message;
using llm_core::StopReason;
using llm_core::StreamEvent;
using nlohmann::json;
namespace ev = llm_core::event;
namespace sessions = services::agent_session_service;

// ---- scripted model -------------------------------------------------------

struct Call {
    std::string id;
    std::string name;
    json input = json::object();
};

std::vector<StreamEvent> tool_reply(std::vector<Call> calls, ev::Usage usage = {10, 5, 0, 0},
                                    StopReason stop = StopReason::ToolUse) {
    std::vector<StreamEvent> events;
    for (auto& call : calls) events.emplace_back(ev::ToolUseComplete{call.id, call.name, call.input});
    events.emplace_back(usage);
    events.emplace_back(ev::Stop{stop});
    events.emplace_back(ev::Done{});
    return events;
}

std::vector<StreamEvent> text_reply(std::string text, ev::Usage usage = {10, 5, 0, 0}) {
    return {ev::TextDelta{std::move(text)}, usage, ev::Stop{StopReason::EndTurn}, ev::Done{}};
}

// A model whose answers are written in advance, one per call; a step may
// instead stream its events and then hang until the consumer drops the
// stream. Calls past the script get a plain answer.
class ScriptedModel final : public llm_core::LlmProvider {
public:
    struct Step {
        std::vector<StreamEvent> events;
        bool hangs_after = false;
    };
    explicit ScriptedModel(std::vector<Step> steps) : steps_(std::move(steps)) {}

    std::string_view provider_name() const override { return "scripted"; }
    const std::string& model() const override { return model_; }
    llm_core::LlmStream<llm_core::LlmChunk> stream_completion(std::string_view,
                                                              const std::optional<json>&) const override {
        return llm_core::LlmStream<llm_core::LlmChunk>::from_items({});
    }
    llm_core::LlmStream<StreamEvent> stream_conversation(llm_core::CompletionRequest request) const override {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        auto index = requests_.size() - 1;
        auto step = index < steps_.size() ? steps_[index] : Step{text_reply("done"), false};
        if (!step.hangs_after) {
            std::vector<llm_core::LlmItem<StreamEvent>> items(step.events.begin(), step.events.end());
            return llm_core::LlmStream<StreamEvent>::from_items(std::move(items));
        }
        return llm_core::LlmStream<StreamEvent>::spawn(16, [events = step.events](auto& sender) {
            for (const auto& event : events) sender.send(event);
            sleep_unless_stopped(std::chrono::hours(1), sender.stop_token());
        });
    }

    std::vector<llm_core::CompletionRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::vector<Step> steps_;
    std::string model_ = "scripted";
    mutable std::mutex mutex_;
    mutable std::vector<llm_core::CompletionRequest> requests_;
};

// ---- tools ----------------------------------------------------------------

using ToolBody = std::function<tool::ToolOutput(const json& input, const tool::ToolContext& context)>;

class TestTool final : public tool::Tool {
public:
    TestTool(std::string name, ToolBody body) : name_(std::move(name)), body_(std::move(body)) {}
    std::string_view name() const override { return name_; }
    llm_core::ToolDefinition definition() const override {
        return {name_, "a tool of the test", json{{"type", "object"}}};
    }
    tool::ToolCategory category() const override { return tool::ToolCategory::Query; }
    tool::ToolResult execute(json input, const tool::ToolContext& context) const override {
        ++calls;
        return body_(input, context);
    }
    mutable std::atomic<int> calls = 0;

private:
    std::string name_;
    ToolBody body_;
};

std::shared_ptr<TestTool> echo_tool(std::string name = "echo") {
    return std::make_shared<TestTool>(std::move(name), [](const json& input, const tool::ToolContext&) {
        return tool::ToolOutput::success("echo:" + input.dump());
    });
}

// ---- reading what a turn produced -----------------------------------------

std::vector<AgentEvent> drain(agentic_loop::EventChannel& channel) {
    std::vector<AgentEvent> events;
    while (auto event = channel.try_receive()) events.push_back(std::move(*event));
    return events;
}

std::vector<std::string> types_of(const std::vector<AgentEvent>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) types.emplace_back(event_type(event));
    return types;
}

template <class Event>
std::vector<Event> only(const std::vector<AgentEvent>& events) {
    std::vector<Event> found;
    for (const auto& event : events)
        if (auto* typed = std::get_if<Event>(&event)) found.push_back(*typed);
    return found;
}

std::vector<llm_core::ToolResultBlock> results_in(const Message& message) {
    std::vector<llm_core::ToolResultBlock> results;
    for (const auto& block : message.content)
        if (auto* result = block.get_if<llm_core::ToolResultBlock>()) results.push_back(*result);
    return results;
}

std::vector<std::string> tool_use_ids_in(const Message& message) {
    std::vector<std::string> ids;
    for (const auto& block : message.content)
        if (auto* use = block.get_if<llm_core::ToolUseBlock>()) ids.push_back(use->id);
    return ids;
}

// Every tool_use of an assistant message is answered, by id and in order,
// by the user message that follows it.
void expect_every_tool_use_answered(const std::vector<Message>& messages) {
    for (std::size_t index = 0; index < messages.size(); ++index) {
        auto ids = tool_use_ids_in(messages[index]);
        if (ids.empty()) continue;
        ASSERT_LT(index + 1, messages.size()) << "tool_use without a following message";
        std::vector<std::string> answered;
        for (const auto& result : results_in(messages[index + 1])) answered.push_back(result.tool_use_id);
        EXPECT_EQ(answered, ids) << "message " << index;
    }
}

class AgentLoop : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        auto created = sessions::create_session(pool(), {.user_id = user_, .model = "m", .system_prompt = "p"});
        ASSERT_TRUE(created) << created.error().fmt();
        session_ = created->session_id;
    }

    agentic_loop::TurnInputs inputs(std::shared_ptr<ScriptedModel> model,
                                    std::vector<std::shared_ptr<const tool::Tool>> tools,
                                    std::string user_text = "please help") {
        agentic_loop::TurnInputs in{.state = {}, .context = {.pool = pool(), .user_id = UserId(user_)}};
        in.state.system_prompt = "You are a test agent.";
        in.state.session_id = session_;
        in.state.user_id = user_;
        in.context.session_id = session_;
        in.user_text = std::move(user_text);
        in.config = loop_limits::base_config();
        in.provider = std::move(model);
        in.events = agentic_loop::EventSender(events_);
        registry::ToolRegistry registry;
        for (auto& tool : tools) registry.register_tool(tool);
        in.tools = std::move(registry);
        return in;
    }

    std::vector<sessions::AgentMessage> stored_messages() {
        auto loaded = sessions::load_messages(pool(), session_);
        EXPECT_TRUE(loaded) << loaded.error().fmt();
        return loaded ? *loaded : std::vector<sessions::AgentMessage>{};
    }

    Uuid user_;
    Uuid session_;
    std::shared_ptr<agentic_loop::EventChannel> events_ = std::make_shared<agentic_loop::EventChannel>();
};

// ---- tool rounds ----------------------------------------------------------

TEST_F(AgentLoop, TwoToolRoundsPairResultsByIdAndRecordStepsAndMessages) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"t1", "echo", {{"n", 1}}}})},
        {tool_reply({{"t2", "echo", {{"n", 2}}}, {"t3", "echo", {{"n", 3}}}})},
        {text_reply("all done")},
    });
    auto in = inputs(model, {echo_tool()});
    streams::StreamMap streams;
    running_turns::RunningTurns turns;
    std::optional<agentic_loop::TurnOutcome> finished;
    auto handle = turns.start(session_, std::move(in), running_turns::chat_event_sink(streams, session_, pool()),
                              [&](agentic_loop::TurnOutcome& outcome) {
                                  running_turns::persist_turn_output(pool(), outcome);
                                  finished = outcome;
                              });
    handle->wait();

    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->was_stopped);
    EXPECT_EQ(finished->state.end_reason, TurnEndReason::Completed);
    const auto& messages = finished->state.history.messages;
    ASSERT_EQ(messages.size(), 6u);  // user, (tool_use, results) x2, answer
    expect_every_tool_use_answered(messages);
    EXPECT_EQ(results_in(messages[4])[1].content, R"(echo:{"n":3})");
    EXPECT_EQ(finished->state.history.iterations,
              (std::vector<std::optional<std::uint32_t>>{std::nullopt, 1, 1, 2, 2, 3}));
    EXPECT_EQ(finished->state.token_totals, (agentic_loop::TokenTotals{30, 15, 0, 0}));

    // Each model call after a tool round carried that round's results.
    auto requests = model->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(results_in(requests[2].messages.back()).size(), 2u);
    EXPECT_EQ(requests[0].tools.size(), 1u);

    auto steps = sessions::list_steps(pool(), session_);
    ASSERT_TRUE(steps) << steps.error().fmt();
    std::vector<std::string> step_types;
    for (const auto& step : *steps) step_types.push_back(step.step_type);
    EXPECT_EQ(std::count(step_types.begin(), step_types.end(), "tool_call"), 3);
    EXPECT_EQ(std::count(step_types.begin(), step_types.end(), "tool_result"), 3);

    auto stored = stored_messages();
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored.back().role, "assistant");
    EXPECT_EQ(stored.back().content, json::parse(R"([{"type":"text","text":"all done"}])"));
}

TEST_F(AgentLoop, FailingAndUnknownToolsAnswerTheModelWithErrors) {
    auto failing = std::make_shared<TestTool>("flaky", [](const json&, const tool::ToolContext&) {
        return tool::ToolOutput::error("disk on fire");
    });
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"a", "flaky"}, {"b", "missing_tool"}, {"c", "echo"}})},
        {text_reply("sorry")},
    });
    auto in = inputs(model, {failing, echo_tool()});
    std::vector<agentic_loop::ToolFailureEntry> logged;
    in.hooks.record_tool_failure = [&](agentic_loop::ToolFailureEntry entry) { logged.push_back(std::move(entry)); };
    auto outcome = agentic_loop::run_turn_owned(std::move(in));

    auto results = results_in(outcome.state.history.messages[2]);
    ASSERT_EQ(results.size(), 3u);
    struct Case {
        const char* id;
        std::optional<bool> is_error;
        const char* content;
    };
    for (auto [id, is_error, content] : std::initializer_list<Case>{{"a", true, "disk on fire"},
                                                                    {"b", true, "Unknown tool: 'missing_tool'"},
                                                                    {"c", std::nullopt, "echo:{}"}}) {
        auto found = std::find_if(results.begin(), results.end(), [&](auto& r) { return r.tool_use_id == id; });
        ASSERT_NE(found, results.end()) << id;
        EXPECT_EQ(found->is_error, is_error) << id;
        EXPECT_EQ(found->content, content) << id;
    }
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].source, "tool_error: flaky");
    EXPECT_EQ(logged[0].details, "disk on fire");
    auto tool_results = only<events::ToolResult>(drain(*events_));
    ASSERT_EQ(tool_results.size(), 3u);
    EXPECT_TRUE(tool_results[0].is_error);
    EXPECT_FALSE(tool_results[2].is_error);
    EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Completed);
}

TEST_F(AgentLoop, ARepliesCutShortNeverRunsItsToolCallsAndAnswersEachAsNotExecuted) {
    for (auto stop : {StopReason::MaxTokens, StopReason::Timeout, StopReason::Error}) {
        auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
            {tool_reply({{"x1", "echo", {{"q", 1}}}, {"x2", "echo", {{"q", 2}}}}, {10, 50, 0, 0}, stop)},
        });
        auto echo = echo_tool();
        auto outcome = agentic_loop::run_turn_owned(inputs(model, {echo}));
        auto label = std::string(llm_core::stop_reason_text(stop));

        EXPECT_EQ(echo->calls, 0) << label;
        const auto& messages = outcome.state.history.messages;
        ASSERT_EQ(messages.size(), 3u) << label;
        expect_every_tool_use_answered(messages);
        for (const auto& result : results_in(messages[2])) {
            EXPECT_EQ(result.is_error, true) << label;
            EXPECT_TRUE(result.content.starts_with("Tool call not executed:")) << result.content;
        }
        // The cut reply takes the path of an answer without tools.
        EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Completed) << label;
        EXPECT_EQ(model->requests().size(), 1u) << label;
        drain(*events_);
    }
}

TEST_F(AgentLoop, AResultAwaitingApprovalEndsTheTurnByItsFlagNotItsText) {
    auto staging = std::make_shared<TestTool>("stage", [](const json&, const tool::ToolContext&) {
        return tool::ToolOutput::awaiting_approval("change staged for review");
    });
    auto talkative = std::make_shared<TestTool>("talk", [](const json&, const tool::ToolContext&) {
        return tool::ToolOutput::success(R"({"status":"pending_approval"})");
    });

    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"s1", "talk"}})},
        {tool_reply({{"s2", "stage"}})},
    });
    auto outcome = agentic_loop::run_turn_owned(inputs(model, {staging, talkative}));

    EXPECT_EQ(model->requests().size(), 2u);  // the text alone did not stop it
    EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Unfinished);
    auto types = types_of(drain(*events_));
    EXPECT_EQ(types.back(), "done");
    EXPECT_EQ(types[types.size() - 2], "tool_result");  // no turn_complete for the stopping iteration
}

// ---- limits and caps ------------------------------------------------------

TEST_F(AgentLoop, LimitsAndCapsEndTheTurnWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(agentic_loop::LoopConfig&)> configure;
        std::function<Call(int)> call;  // the call of each model reply
        ev::Usage usage;
        TurnEndReason reason;
        std::size_t model_calls;
        std::string error;
    };
    auto distinct = [](int n) { return Call{"c" + std::to_string(n), "echo", {{"n", n}}}; };
    auto same = [](int n) { return Call{"c" + std::to_string(n), "echo", {{"b", 1}, {"a", 2}}}; };
    std::vector<Case> cases = {
        {"iteration limit", [](auto& c) { c.limits.max_iterations = 3; }, distinct, {10, 5, 0, 0},
         TurnEndReason::Unfinished, 3, "Max iterations (3) reached"},
        {"same tool same input", [](auto& c) { c.limits.max_same_tool_same_input = 2; }, same, {10, 5, 0, 0},
         TurnEndReason::SameToolCap, 2,
         "Agent stopped early: `echo` was called 2 times with the same input without making progress. Try "
         "rephrasing the request, providing more context, or using a different approach."},
        {"total tokens", [](auto& c) { c.max_total_tokens = 40; }, distinct, {10, 5, 0, 0}, TurnEndReason::SpendCap,
         3, "Spend cap reached: 45 total tokens (input + output) exceeds the limit of 40 total tokens."},
        // Sums beyond 32 bits: a wrapped sum would stay under this cap.
        {"input tokens past 32 bits", [](auto& c) { c.max_input_tokens = 5'000'000'000; }, distinct,
         {4'000'000'000u, 5, 0, 0}, TurnEndReason::SpendCap, 2,
         "Spend cap reached: 8000000000 input tokens exceeds the limit of 5000000000 input tokens."},
        {"cost", [](auto& c) { c.max_cost_micro_usd = 100'000; }, distinct, {20'000, 1'000, 0, 0},
         TurnEndReason::SpendCap, 2, "Spend cap reached: estimated cost $0.1500 exceeds the limit of $0.1000."},
    };
    for (const auto& test : cases) {
        std::vector<ScriptedModel::Step> steps;
        for (int n = 1; n <= 10; ++n) steps.push_back({tool_reply({test.call(n)}, test.usage)});
        auto model = std::make_shared<ScriptedModel>(steps);
        auto in = inputs(model, {echo_tool()});
        in.state.model = "claude-test";
        in.config.limits.max_iterations = 10;
        test.configure(in.config);
        auto outcome = agentic_loop::run_turn_owned(std::move(in));
        auto events = drain(*events_);

        EXPECT_EQ(outcome.state.end_reason, test.reason) << test.name;
        EXPECT_EQ(model->requests().size(), test.model_calls) << test.name;
        auto errors = only<events::Error>(events);
        ASSERT_EQ(errors.size(), 1u) << test.name;
        EXPECT_EQ(errors[0].message, test.error) << test.name;
        EXPECT_EQ(types_of(events).back(), "done") << test.name;
        auto done = only<events::Done>(events).back();
        EXPECT_EQ(done.total_input_tokens, test.usage.input_tokens * test.model_calls) << test.name;
        expect_every_tool_use_answered(outcome.state.history.messages);
    }
}

// ---- interjections --------------------------------------------------------

TEST_F(AgentLoop, AnInterjectionPostedDuringATurnReachesTheNextModelCall) {
    auto interjections = std::make_shared<agentic_loop::InterjectionChannel>();
    std::optional<Uuid> posted;
    // The user posts while the first round's tool runs.
    auto post = std::make_shared<TestTool>("lookup", [&](const json&, const tool::ToolContext&) {
        auto saved = sessions::save_interjection(pool(), session_, "also check the totals");
        EXPECT_TRUE(saved) << saved.error().fmt();
        posted = saved->message_id;
        interjections->send(saved->message_id);
        return tool::ToolOutput::success("found it");
    });
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"l1", "lookup"}})},
        {text_reply("checked")},
    });
    auto in = inputs(model, {post});
    in.interjections = interjections;
    auto outcome = agentic_loop::run_turn_owned(std::move(in));

    ASSERT_TRUE(posted);
    auto second = model->requests().at(1).messages;
    EXPECT_EQ(second.back(), Message::user_text("also check the totals"));
    EXPECT_EQ(outcome.state.history.message_ids[3], posted);
    EXPECT_EQ(outcome.state.history.iterations[3], std::nullopt);
    auto delivered = only<events::InterjectionDelivered>(drain(*events_));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].message_id, *posted);
    EXPECT_EQ(delivered[0].iteration, 2u);
    auto row = sessions::fetch_interjection_by_id(pool(), *posted);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->delivered_iteration, 2);
}

// ---- stopping a running turn ----------------------------------------------

TEST_F(AgentLoop, StoppingDuringTheModelStreamKeepsTheTextSoFar) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"r1", "echo"}})},
        {{ev::TextDelta{"partial "}, ev::TextDelta{"answer"}, ev::Usage{12, 3, 0, 0}}, true},
    });
    std::promise<void> streaming;
    std::atomic<int> deltas = 0;
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    running_turns::RunningTurns turns;
    std::optional<agentic_loop::TurnOutcome> finished;
    turns.start(
        session_, inputs(model, {echo_tool()}),
        [&](const AgentEvent& event) {
            {
                std::lock_guard lock(seen_mutex);
                seen.emplace_back(event_type(event));
            }
            if (std::holds_alternative<events::TextDelta>(event) && ++deltas == 2) streaming.set_value();
        },
        [&](agentic_loop::TurnOutcome& outcome) {
            running_turns::persist_turn_output(pool(), outcome);
            finished = outcome;
        });
    streaming.get_future().wait();
    EXPECT_TRUE(turns.stop(session_));

    // stop() came back after the finaliser ran.
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->was_stopped);
    EXPECT_FALSE(turns.is_running(session_));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "done"), 0);
    auto stored = stored_messages();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.back().role, "assistant");
    EXPECT_EQ(stored.back().content, json::parse(R"([{"type":"text","text":"partial answer"}])"));
}

TEST_F(AgentLoop, StoppingDuringARunningToolAnswersEveryCallAndStoresTheTurn) {
    std::promise<void> started;
    auto slow = std::make_shared<TestTool>("slow", [&](const json&, const tool::ToolContext& context) {
        started.set_value();
        sleep_unless_stopped(std::chrono::hours(1), context.stop_token);
        return tool::ToolOutput::success("finished anyway");
    });
    auto echo = echo_tool();
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"e1", "echo"}, {"s1", "slow"}, {"e2", "echo"}})},
    });
    running_turns::RunningTurns turns;
    std::optional<agentic_loop::TurnOutcome> finished;
    turns.start(session_, inputs(model, {slow, echo}), {}, [&](agentic_loop::TurnOutcome& outcome) {
        running_turns::persist_turn_output(pool(), outcome);
        finished = outcome;
    });
    started.get_future().wait();
    EXPECT_TRUE(turns.stop(session_));

    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->was_stopped);
    EXPECT_EQ(echo->calls, 1);  // the call after the stopped one never ran
    auto stored = stored_messages();
    ASSERT_EQ(stored.size(), 3u);
    auto results = json(stored[2].content);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["tool_use_id"], "e1");
    EXPECT_EQ(results[0]["content"], "echo:{}");
    for (int index : {1, 2}) {
        EXPECT_EQ(results[index]["is_error"], true);
        EXPECT_TRUE(results[index]["content"].get<std::string>().starts_with("Tool call not executed:"));
    }
    EXPECT_EQ(results[1]["tool_use_id"], "s1");
    EXPECT_EQ(results[2]["tool_use_id"], "e2");
}

// ---- live stream ----------------------------------------------------------

TEST_F(AgentLoop, ASubscriberThatDoesNotReadNeitherStallsTheTurnNorStarvesAnother) {
    std::vector<StreamEvent> many;
    for (int n = 0; n < 600; ++n) many.emplace_back(ev::TextDelta{std::to_string(n) + " "});
    many.emplace_back(ev::Usage{10, 600, 0, 0});
    many.emplace_back(ev::Stop{StopReason::EndTurn});
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{{many}});

    streams::StreamMap streams;
    streams.open(session_);
    auto slow = streams::subscribe(streams, session_);
    ASSERT_TRUE(slow);
    // The fast reader reads each event as soon as it is published (on the
    // publisher's thread), so it keeps up however busy the machine is.
    std::vector<std::string> fast_types;
    std::optional<streams::Subscription> fast;
    fast = streams::subscribe(streams, session_, [&] {
        while (true) {
            auto delivery = fast->try_next();
            if (delivery.status == BroadcastWait::Lagged) fast_types.push_back("lagged");
            if (delivery.status != BroadcastWait::Item) return;
            fast_types.emplace_back(event_type(**delivery.value));
        }
    });
    ASSERT_TRUE(fast);

    running_turns::RunningTurns turns;
    auto handle = turns.start(session_, inputs(model, {}), running_turns::chat_event_sink(streams, session_, pool()));
    handle->wait();  // returns although `slow` has read nothing

    ASSERT_EQ(fast_types.size(), 602u);  // 600 deltas, turn_complete, done; nothing lost
    EXPECT_EQ(std::count(fast_types.begin(), fast_types.end(), "lagged"), 0);
    EXPECT_EQ(fast_types[600], "turn_complete");
    auto first = slow->try_next();
    EXPECT_EQ(first.status, BroadcastWait::Lagged);
}

// ---- over a real provider wire --------------------------------------------

TEST_F(AgentLoop, RunsAToolRoundOverTheAnthropicWire) {
    namespace fake = support::fake_provider;
    fake::FakeProviderServer server;
    server.enqueue(fake::Reply::text_and_tool("Looking.", {.id = "toolu_9", .name = "echo", .arguments = {{"k", "v"}}}));
    server.enqueue(fake::Reply::text("It says v."));
    auto provider = std::make_shared<llm_core::claude::ClaudeProvider>(
        "test-key", llm_core::claude::ClaudeSettings{.base_url = server.base_url()});

    auto in = inputs(nullptr, {echo_tool()});
    in.provider = provider;
    in.state.model = "claude-test";
    auto outcome = agentic_loop::run_turn_owned(std::move(in));

    EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Completed);
    const auto& messages = outcome.state.history.messages;
    ASSERT_EQ(messages.size(), 4u);
    expect_every_tool_use_answered(messages);
    EXPECT_EQ(results_in(messages[2])[0].content, R"(echo:{"k":"v"})");
    EXPECT_EQ(messages[3], Message::assistant_text("It says v."));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto second = requests[1].json()["messages"];
    EXPECT_EQ(second.back()["content"][0]["tool_use_id"], "toolu_9");
}

}  // namespace

namespace {

// ---- turn start and compaction ---------------------------------------------

TEST_F(AgentLoop, ResolvedLimitsTakeEachStoredValueOverTheProfileDefault) {
    using loop_limits::ConversationClass;
    using loop_limits::LoopLimits;
    using loop_limits::ModelKind;
    sql("INSERT INTO user_loop_limits (user_id, model_kind, conversation_class, stuck_cap) "
        "VALUES ($1, 'local', 'manual', 3)",
        user_);
    struct Case {
        ModelKind kind;
        ConversationClass conversation_class;
        LoopLimits limits;
    };
    for (auto [kind, conversation_class, limits] : std::initializer_list<Case>{
             {ModelKind::Local, ConversationClass::Manual, {20, 6, 3, 2}},
             {ModelKind::Local, ConversationClass::Workflow, {8, 6, 6, 2}},
             {ModelKind::Cloud, ConversationClass::Manual, {30, 6, 10, 3}},
             {ModelKind::Cloud, ConversationClass::Workflow, {12, 6, 8, 2}}}) {
        auto config = loop_limits::LoopConfig{};
        config.limits = {99, 99, 99, 99};
        config.max_total_tokens = 77;
        auto resolved = loop_limits::resolve_limits(pool(), UserId(user_), kind, conversation_class, config);
        ASSERT_TRUE(resolved) << resolved.error().fmt();
        EXPECT_EQ(resolved->limits, limits) << loop_limits::model_kind_text(kind) << "/"
                                            << loop_limits::conversation_class_text(conversation_class);
        EXPECT_EQ(resolved->max_total_tokens, 77u);
    }
}

TEST_F(AgentLoop, PersonasEnrichTheDelegationToolDefinitions) {
    sql("INSERT INTO personas (user_id, name, description, system_prompt) "
        "VALUES ($1, 'writer', '', 'w'), ($1, 'analyst', 'Finds numbers', 'a')",
        user_);
    struct DelegateTool final : tool::Tool {
        std::string_view name() const override { return "delegate_task"; }
        llm_core::ToolDefinition definition() const override {
            return {"delegate_task", "d",
                    json{{"type", "object"},
                         {"properties", {{"persona", {{"type", "string"}, {"description", "Who does it."}}}}}}};
        }
        tool::ToolCategory category() const override { return tool::ToolCategory::Orchestration; }
        tool::ToolResult execute(json, const tool::ToolContext&) const override {
            return tool::ToolOutput::success("");
        }
    };
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{{text_reply("ok")}});
    agentic_loop::run_turn_owned(inputs(model, {std::make_shared<DelegateTool>()}));

    auto persona = model->requests().at(0).tools.at(0).input_schema["properties"]["persona"];
    EXPECT_EQ(persona["enum"], json({"analyst", "writer"}));
    EXPECT_EQ(persona["description"], "Who does it. Available Personas: `analyst` — Finds numbers; `writer`.");
}

TEST_F(AgentLoop, AnOverBudgetContextIsSummarisedBeforeTheModelCall) {
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{{text_reply("ok")}});
    auto in = inputs(model, {}, "and now?");
    auto stored = sessions::save_interjection(pool(), session_, "an earlier message");
    ASSERT_TRUE(stored) << stored.error().fmt();
    auto anchor = stored->message_id;
    for (int n = 0; n < 4; ++n)
        in.state.history.push_block(Message::user_text(std::string(400, 'x')), std::nullopt,
                                    n == 1 ? std::optional(anchor) : std::nullopt);
    in.config.context_window = 200;
    in.config.reserve_tokens = 10;
    std::vector<std::size_t> summarised;
    in.hooks.summarize = [&](const std::vector<Message>& messages, const std::optional<std::string>&,
                             const llm_core::LlmProvider&, std::stop_token) -> Result<std::string> {
        summarised.push_back(messages.size());
        return std::string("the story so far");
    };
    auto outcome = agentic_loop::run_turn_owned(std::move(in));

    // Everything before the last untagged message (the new user text's
    // predecessor stays) is summarised, once for the one iteration.
    EXPECT_EQ(summarised, (std::vector<std::size_t>{4}));
    EXPECT_EQ(outcome.state.pre_summary, "the story so far");
    EXPECT_EQ(outcome.state.pre_summary_anchor, anchor);
    EXPECT_EQ(value("SELECT pre_summary_text FROM agent_sessions WHERE session_id = $1", session_),
              "the story so far");
    auto types = types_of(drain(*events_));
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], "compaction");
    EXPECT_EQ(types[1], "next_turn_context_changed");
}

}  // namespace

namespace {

TEST_F(AgentLoop, StandardHooksCarryAToolFailureIntoTheNextRequestAsTheErrorLogBlock) {
    auto failing = std::make_shared<TestTool>("flaky", [](const json&, const tool::ToolContext&) {
        return tool::ToolOutput::error("quota exhausted");
    });
    auto model = std::make_shared<ScriptedModel>(std::vector<ScriptedModel::Step>{
        {tool_reply({{"f1", "flaky"}})},
        {text_reply("giving up")},
        {text_reply("next turn")},
    });
    auto in = inputs(model, {failing});
    in.hooks = loop_hooks::standard_hooks({.pool = pool(), .user_id = UserId(user_), .session_id = session_});
    auto outcome = agentic_loop::run_turn_owned(std::move(in));
    EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Completed);

    auto uses_error_log = [](const std::vector<Message>& messages) {
        for (const auto& message : messages)
            for (const auto& block : message.content)
                if (auto* use = block.get_if<llm_core::ToolUseBlock>(); use && use->name == "error_log") return true;
        return false;
    };
    auto requests = model->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(uses_error_log(requests[0].messages));
    EXPECT_TRUE(uses_error_log(requests[1].messages));
    // The blocks live only in the request, never in the turn's history.
    EXPECT_FALSE(uses_error_log(outcome.state.history.messages));
    // Each model call is bracketed by its snapshot events.
    auto types = types_of(drain(*events_));
    EXPECT_EQ(std::count(types.begin(), types.end(), "context_snapshot"), 2);
    EXPECT_EQ(std::count(types.begin(), types.end(), "context_snapshot_complete"), 2);
    EXPECT_EQ(types.front(), "context_snapshot");
    EXPECT_EQ(value("SELECT count(*) FROM agent_iteration_snapshots WHERE session_id = $1", session_), "2");
}

}  // namespace
