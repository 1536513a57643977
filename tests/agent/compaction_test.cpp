// Compaction against a real PostgreSQL and the turn's own provider speaking
// the Anthropic wire protocol to a local fake server: when it triggers, what
// it summarises and with which model, what it stores and announces, and how
// each failure leaves the context as it was.

#include "agent/compaction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/agent_session_service.hpp"
#include "agent/recorder.hpp"
#include "llm_core/anthropic_client.hpp"
#include "llm_core/mock.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
namespace sessions = services::agent_session_service;
namespace fake = support::fake_provider;
using context_assembly::AssembledContext;
using context_assembly::ContextAssemblyInput;
using llm_core::Message;
using nlohmann::json;

constexpr std::string_view kTurnModel = "turn-model-7";

std::string field_value(const log::Event& event, std::string_view name) {
    for (const auto& field : event.fields)
        if (field.name == name) return field.value;
    return {};
}

class Compaction : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        auto created =
            sessions::create_session(pool(), {.user_id = new_user(), .model = "m", .system_prompt = "p"});
        ASSERT_TRUE(created) << created.error().fmt();
        session_ = created->session_id;
        llm_core::claude::ClaudeSettings settings;
        settings.base_url = server_.base_url();
        provider_ = std::make_unique<llm_core::claude::ClaudeProvider>("sk-ant-test", settings);
    }

    // `earlier` stored messages of past turns, then the running turn: the
    // user's stored message and the loop's first reply (iteration 1).
    ContextAssemblyInput conversation(std::size_t earlier, bool store = true) {
        ContextAssemblyInput input;
        input.system_prompt = "You help.";
        auto add = [&](Message message, std::optional<std::uint32_t> iteration, bool stored) {
            std::optional<Uuid> id;
            if (stored && store) {
                json content;
                llm_core::to_json(content, message);
                auto saved =
                    sessions::save_message(pool(), {.session_id = session_,
                                                    .role = std::string(llm_core::role_text(message.role)),
                                                    .content = content["content"]});
                EXPECT_TRUE(saved) << saved.error().fmt();
                if (saved) id = saved->message_id;
            } else if (stored) {
                id = Uuid::new_v4();
            }
            input.messages.push_back(std::move(message));
            input.message_iterations.push_back(iteration);
            input.message_ids.push_back(id);
        };
        for (std::size_t index = 0; index < earlier; ++index) {
            auto text = "message " + std::to_string(index) + " " + std::string(400, 'x');
            add(index % 2 == 0 ? Message::user_text(text) : Message::assistant_text(text), std::nullopt,
                true);
        }
        add(Message::user_text("now the next step"), std::nullopt, true);
        add(Message::assistant_text("working on it"), 1, false);
        return input;
    }

    // A budget whose window is `over` tokens short of the assembled estimate
    // plus the reserve (0: exactly at the limit).
    static compaction::ContextBudget budget_for(const AssembledContext& assembled, std::uint32_t over) {
        return {.context_window = assembled.estimated_tokens + 4096 - over, .reserve_tokens = 4096};
    }

    AssembledContext compact(ContextAssemblyInput& input, const compaction::ContextBudget& budget,
                             const llm_core::LlmProvider& provider) {
        auto assembled = context_assembly::assemble_context(input);
        return compaction::compact_context(assembled, input, session_, budget,
                                           {provider, std::string(kTurnModel)}, pool(),
                                           [this](AgentEvent event) { sent_.push_back(std::move(event)); });
    }

    json summary_request() {
        auto requests = server_.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json() : requests.back().json();
    }

    fake::FakeProviderServer server_;
    std::unique_ptr<llm_core::claude::ClaudeProvider> provider_;
    Uuid session_;
    std::vector<AgentEvent> sent_;
};

TEST_F(Compaction, SummarisesOlderHistoryWithTheTurnsModelStoresItAndRecordsTheStep) {
    server_.enqueue(fake::Reply::text("## Goal\nFinish the report."));
    auto input = conversation(30);
    input.user_summary = "  Keep the tone formal.  ";
    auto before = context_assembly::assemble_context(input);
    auto context = compact(input, budget_for(before, 1), *provider_);

    // The request: the turn's own model, the summarizer's instructions with
    // the notes, the transcript of the 30 earlier messages, no tools.
    auto request = summary_request();
    EXPECT_EQ(request["model"], kTurnModel);
    EXPECT_EQ(request["max_tokens"], 2048);
    EXPECT_FALSE(request.contains("tools"));
    auto system = request["system"].dump();
    EXPECT_NE(system.find("## Critical Context"), std::string::npos);
    EXPECT_NE(system.find("preserve verbatim in your summary):\\n\\nKeep the tone formal."),
              std::string::npos);
    auto sent_text = request["messages"].at(0)["content"].dump();
    EXPECT_NE(sent_text.find(std::string(compaction::kSummaryRequestPrefix.substr(0, 40))),
              std::string::npos);
    EXPECT_NE(sent_text.find("--- Message 30 (ASSISTANT) ---"), std::string::npos);
    EXPECT_EQ(sent_text.find("--- Message 31 "), std::string::npos) << "the running turn is not summarised";

    // Stored on the session, anchored at the newest summarised message.
    auto row =
        sql("SELECT pre_summary_text, pre_summary_anchor_message_id::text, "
            "pre_summary_generated_at IS NOT NULL FROM agent_sessions WHERE session_id = $1",
            session_);
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row.row(0).text(0).value_or(""), "## Goal\nFinish the report.");
    EXPECT_EQ(row.row(0).text(1).value_or(""), input.message_ids[29]->to_string());
    EXPECT_EQ(input.pre_summary, "## Goal\nFinish the report.");
    EXPECT_EQ(input.pre_summary_anchor_message_id, input.message_ids[29]);

    // The summary stands in for the covered messages.
    ASSERT_EQ(context.messages_for_llm.size(), 3u);
    EXPECT_EQ(context.messages_for_llm[0].content.size(), 1u);
    EXPECT_EQ(context.messages_for_llm[1], input.messages[30]);
    EXPECT_LT(context.estimated_tokens, before.estimated_tokens);

    ASSERT_EQ(sent_.size(), 1u);
    const auto* event = std::get_if<events::Compaction>(&sent_[0]);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->messages_before, 32u);
    EXPECT_EQ(event->messages_after, 3u);
    EXPECT_EQ(event->estimated_tokens_saved, before.estimated_tokens - context.estimated_tokens);

    // The session's recorder turns the event into the compaction step.
    recorder::PendingToolCallStart pending;
    recorder::record_event(pool(), session_, json(event_json(sent_[0])), pending);
    auto steps = sessions::list_steps(pool(), session_);
    ASSERT_TRUE(steps) << steps.error().fmt();
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_EQ(steps->at(0).step_type, "compaction");
    EXPECT_EQ(steps->at(0).content,
              fmt::format("Compacted 32\u21923 messages (~{} tokens saved)", event->estimated_tokens_saved));
}

TEST_F(Compaction, TriggersOnlyOverBudgetAndWithSomethingToCompact) {
    auto input = conversation(6, false);
    auto at_limit = context_assembly::assemble_context(input);
    auto unchanged = compact(input, budget_for(at_limit, 0), *provider_);
    EXPECT_EQ(unchanged.messages_for_llm, at_limit.messages_for_llm);
    EXPECT_TRUE(server_.requests().empty()) << "an estimate plus reserve equal to the window fits";

    // A single-turn conversation: its first message already carries an
    // iteration, so there is nothing before the cut.
    ContextAssemblyInput single;
    single.messages = {Message::user_text("hi"), Message::assistant_text(std::string(9000, 'y'))};
    single.message_iterations = {0, 1};
    single.message_ids = {std::nullopt, std::nullopt};
    auto single_assembled = context_assembly::assemble_context(single);
    support::LogCapture logs;
    compact(single, budget_for(single_assembled, 1), *provider_);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(
        logs.contains(log::Level::Info, compaction::kLogTarget, "over budget but nothing compactable"));

    // First iteration at index 3: the cut is 2, messages 0 and 1 are summarised.
    server_.enqueue(fake::Reply::text("short summary"));
    ContextAssemblyInput three;
    for (int index = 0; index < 5; ++index) {
        three.messages.push_back(Message::user_text("m" + std::to_string(index) + std::string(300, 'z')));
        three.message_iterations.push_back(index >= 3 ? std::optional<std::uint32_t>(index - 2)
                                                      : std::nullopt);
        three.message_ids.push_back(std::nullopt);
    }
    compact(three, budget_for(context_assembly::assemble_context(three), 1), *provider_);
    auto transcript = summary_request()["messages"].at(0)["content"].dump();
    EXPECT_NE(transcript.find("--- Message 2 (USER) ---\\nm1"), std::string::npos);
    EXPECT_EQ(transcript.find("--- Message 3 "), std::string::npos);
    EXPECT_EQ(compaction::compaction_cut(three.message_iterations), 2u);
}

TEST_F(Compaction, FailedSummariesLeaveSessionAndContextUnchanged) {
    struct Case {
        const char* name;
        std::optional<fake::Reply> reply;  // none: the provider of last resort, whose conversations fail
        std::string expected_error;
    };
    llm_core::MockLlmProvider mock("canned");
    for (auto& [name, reply, expected_error] : std::vector<Case>{
             {"blank answer", fake::Reply::text("  \n "), "summarizer returned empty response (sent "},
             {"stream error", std::nullopt, "No LLM provider is configured"},
         }) {
        support::LogCapture logs;
        sent_.clear();
        if (reply) server_.enqueue(*reply);
        auto input = conversation(6);
        auto assembled = context_assembly::assemble_context(input);
        auto context = compact(input, budget_for(assembled, 1),
                               reply ? static_cast<const llm_core::LlmProvider&>(*provider_) : mock);
        EXPECT_EQ(context.messages_for_llm, assembled.messages_for_llm) << name;
        EXPECT_FALSE(input.pre_summary) << name;
        EXPECT_TRUE(sent_.empty()) << name;
        auto row = sql("SELECT pre_summary_text FROM agent_sessions WHERE session_id = $1", session_);
        EXPECT_FALSE(row.row(0).text(0)) << name;

        bool logged = false;
        for (const auto& event : logs.events()) {
            if (event.level == log::Level::Warn &&
                event.message == "compaction summarization failed, continuing without compacting") {
                auto error = field_value(event, "error");
                logged = error.find(expected_error) != std::string::npos;
                if (reply) {
                    EXPECT_NE(error.find("stop_reason=Some(\"end_turn\")). Likely cause"), std::string::npos)
                        << error;
                }
            }
        }
        EXPECT_TRUE(logged) << name << "\n" << logs.dump();
    }
}

TEST_F(Compaction, AFailedStoreStillCompactsTheTurnInMemory) {
    server_.enqueue(fake::Reply::text("summary kept in memory"));
    // Ids that no stored message has: the anchor's reference refuses the update.
    auto input = conversation(8, false);
    input.include_summary = false;
    support::LogCapture logs;
    auto before = context_assembly::assemble_context(input);
    auto context = compact(input, budget_for(before, 1), *provider_);

    EXPECT_TRUE(logs.contains(log::Level::Warn, compaction::kLogTarget,
                              "compaction: failed to persist pre_summary, continuing in-memory only"))
        << logs.dump();
    EXPECT_EQ(input.pre_summary, "summary kept in memory");
    // With the summary switched off the covered messages still stay out and
    // no summary message is sent.
    EXPECT_EQ(context.messages_for_llm, (std::vector<Message>{input.messages[8], input.messages[9]}));
    EXPECT_EQ(sent_.size(), 1u);
}

TEST(CompactionTexts, TranscriptAndSummarizerPrompt) {
    std::vector<Message> messages{
        Message::user_text("Find the invoices"),
        Message{llm_core::Role::Assistant,
                {llm_core::ThinkingBlock{"need a search", std::nullopt},
                 llm_core::ToolUseBlock{"t1", "search_rows", json{{"q", "invoice"}, {"limit", 5}}}}},
        Message{llm_core::Role::User,
                {llm_core::ToolResultBlock{"t1", "3 rows", std::nullopt, std::nullopt},
                 llm_core::ToolResultBlock{"t2", "denied", true, std::nullopt}}},
    };
    EXPECT_EQ(compaction::render_transcript(messages),
              "--- Message 1 (USER) ---\n"
              "Find the invoices\n"
              "\n--- Message 2 (ASSISTANT) ---\n"
              "[REASONING]\nneed a search\n"
              "[TOOL_CALL search_rows({\"limit\":5,\"q\":\"invoice\"})]\n"
              "\n--- Message 3 (USER) ---\n"
              "[TOOL_RESULT]\n3 rows\n"
              "[TOOL_RESULT_ERROR]\ndenied\n");

    auto plain = compaction::summarizer_system_prompt(std::nullopt);
    for (auto heading : {"## Goal", "## Constraints & Preferences", "## Progress", "## Key Decisions",
                         "## Entity & Data Context", "## Next Steps", "## Critical Context"}) {
        EXPECT_NE(plain.find(heading), std::string::npos) << heading;
    }
    EXPECT_EQ(compaction::summarizer_system_prompt(" \n\t"), plain);
    EXPECT_EQ(compaction::summarizer_system_prompt("\n keep ids \n"),
              plain +
                  "\n\n# User-provided context (authoritative \u2014 preserve verbatim in your "
                  "summary):\n\nkeep ids");
}

}  // namespace
