// The pieces of the conversation area that need no HTTP route: titles, the
// pinned-references record, the tool set every turn carries, the scope list
// rules, the side-task runner, and the choice of the model client (against a
// local fake of the OpenAI-compatible service).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_session_service.hpp"
#include "agent/registry.hpp"
#include "conversations/always_on_tools.hpp"
#include "conversations/conversation_scope.hpp"
#include "conversations/conversation_title.hpp"
#include "conversations/llm_resolution.hpp"
#include "conversations/side_task.hpp"
#include "db/pool.hpp"
#include "llm/llm_key_service.hpp"
#include "llm_core/mock.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/migrated_database.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace orvel_backend;
using nlohmann::json;
namespace agent = routes::agent;

TEST(ConversationTitle, FirstLineCutBeforeTheLastSpaceWithinSixtyBytes) {
    const std::string sixty(60, 'a');
    struct Case {
        std::string message;
        std::string title;
    };
    for (const auto& [message, title] : std::initializer_list<Case>{
             {"  Rename the report columns  \nand then more", "Rename the report columns"},
             {"first line\r\nsecond", "first line"},
             {sixty, sixty},
             {sixty + "b", sixty + "..."},
             {std::string(70, 'x'), std::string(60, 'x') + "..."},
             {std::string(42, 'w') + " " + std::string(30, 'z'), std::string(42, 'w') + "..."},
             {" \t\n ", ""},
             // 59 ASCII bytes then a two-byte character straddling byte 60: never split.
             {std::string(59, 'q') + "éé", std::string(59, 'q') + "..."},
         }) {
        EXPECT_EQ(agent::derive_conversation_title(message), title) << "message: '" << message << "'";
    }
}

TEST(PinnedReferences, OnlyThePresentKeysInSortedOrder) {
    models::SendMessageRequest nothing;
    EXPECT_FALSE(agent::build_pinned_references(nothing).has_value());

    models::SendMessageRequest empty_skill;
    empty_skill.invoked_skill_name = "";
    EXPECT_EQ(agent::build_pinned_references(empty_skill), json({{"invoked_skill_name", ""}}));

    models::SendMessageRequest mixed;
    mixed.pinned_directory_paths = {"/work/src"};
    mixed.invoked_row_id = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301").value();
    mixed.invoked_symbols = {{"/work/src/a.cpp", "main"}};
    auto references = agent::build_pinned_references(mixed);
    ASSERT_TRUE(references);
    EXPECT_EQ(references->dump(), R"({"directory_paths":["/work/src"],"invoked_row_id":)"
                                  R"("3f2504e0-4f89-41d3-9a0c-0305e82c3301","invoked_symbols":)"
                                  R"([{"file_path":"/work/src/a.cpp","name":"main"}]})");
}

TEST(AlwaysOnTools, AddedToEveryListAndRagSearchOnlyOnRequest) {
    const std::set<std::string> always{"read_tool_result", "add_checklist_item", "mark_in_progress",
                                       "complete_checklist_item", "skip_checklist_item"};
    EXPECT_EQ(agent::with_always_on_tools(std::vector<std::string>{}, false), always);

    auto with_rag =
        agent::with_always_on_tools(std::vector<std::string>{"read_tool_result", "no_such_tool"}, true);
    auto expected = always;
    expected.insert({"rag_search", "no_such_tool"});
    EXPECT_EQ(with_rag, expected) << "unknown names stay, a repeated name counts once";

    auto base = orvel_backend::agent::registry::new_tool_registry().name_set();
    auto unrestricted = agent::with_always_on_tools(std::nullopt, false);
    EXPECT_EQ(unrestricted, base) << "the base registry already holds the always-on tools";
    auto unrestricted_rag = agent::with_always_on_tools(std::nullopt, true);
    EXPECT_TRUE(unrestricted_rag.contains("rag_search"));
    EXPECT_FALSE(unrestricted_rag.contains("execute_command")) << "tools registered on request stay out";
    EXPECT_EQ(unrestricted_rag.size(), base.size() + 1);
}

TEST(ScopeLists, ModesMoveOneTypeWithoutReordering) {
    auto a = Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
    auto b = Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
    using models::ScopeMode;
    struct Case {
        agent::ScopeLists before;
        ScopeMode mode;
        agent::ScopeLists after;
    };
    for (const auto& [before, mode, after] : std::initializer_list<Case>{
             {{{b}, {}}, ScopeMode::None, {{b}, {}}},
             {{{a, b, a}, {}}, ScopeMode::Write, {{b}, {a}}},
             {{{b, a}, {a, b}}, ScopeMode::Read, {{b, a}, {b}}},
             {{{b}, {a}}, ScopeMode::ReadWrite, {{b, a}, {a}}},
         }) {
        auto result = agent::apply_scope_mode(before, a, mode);
        EXPECT_EQ(result.input_entity_type_ids, after.input_entity_type_ids) << models::to_string(mode);
        EXPECT_EQ(result.output_entity_type_ids, after.output_entity_type_ids) << models::to_string(mode);
    }
    auto extended = agent::apply_scope_extension({{a}, {}}, {b, a, b}, models::ScopeExtensionMode::Write);
    EXPECT_EQ(extended.input_entity_type_ids, std::vector<Uuid>{a});
    EXPECT_EQ(extended.output_entity_type_ids, (std::vector<Uuid>{b, a}));
}

class LlmResolution : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        state_.emplace(AppState{.pool = pool(),
                                .background_pool = pool(),
                                .database_url = {},
                                .snapshots_dir = {},
                                .connection_registry = nullptr,
                                .llm_provider = process_wide_,
                                .jwt_verifier = nullptr,
                                .oidc_verifier = nullptr,
                                .process_gate = nullptr});
        user_ = UserId(new_user());
    }
    void store_key(std::string_view provider, std::optional<std::string> base_url,
                   std::optional<std::string> model) {
        auto connection = pool().acquire();
        ASSERT_TRUE(connection);
        auto saved =
            services::llm_key_service::save_key(**connection, user_, provider, "k-" + std::string(provider),
                                                std::move(base_url), std::move(model));
        ASSERT_TRUE(saved) << saved.error().fmt();
    }
    void run(const std::string& statement) { sql(statement, user_.value); }
    // Sends one prompt through the provider and answers the request the
    // fake service received.
    support::fake_provider::RecordedRequest call(const llm_core::SharedProvider& provider) {
        fake_.clear_requests();
        provider->stream_completion("hello", std::nullopt).collect();
        EXPECT_TRUE(fake_.wait_for_requests(1));
        auto requests = fake_.requests();
        return requests.empty() ? support::fake_provider::RecordedRequest{} : requests.front();
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    support::fake_provider::FakeProviderServer fake_;
    llm_core::SharedProvider process_wide_ = std::make_shared<llm_core::MockLlmProvider>("mock");
    std::optional<AppState> state_;
    UserId user_{Uuid()};
};

TEST_F(LlmResolution, BackgroundWorkUsesLocalModeElseTheActiveKeyElseTheProcessWideProvider) {
    auto fallback = agent::resolve_background_llm(*state_, user_);
    ASSERT_TRUE(fallback) << fallback.error().fmt();
    EXPECT_EQ(*fallback, process_wide_) << "no key stored";

    // Only a "custom" key may point at the fake service; the "claude" client
    // is recognised by its name and never called.
    store_key("custom", fake_.base_url() + "/v1", "served-model");
    store_key("claude", std::nullopt, std::nullopt);
    run("UPDATE users SET active_llm_provider = 'custom' WHERE user_id = $1");
    auto stored = agent::resolve_background_llm(*state_, user_);
    ASSERT_TRUE(stored) << stored.error().fmt();
    auto request = call(*stored);
    EXPECT_EQ(request.target, "/v1/chat/completions")
        << "the active provider's key wins over the first by name";
    EXPECT_EQ(request.header("authorization"), "Bearer k-custom");
    EXPECT_EQ(request.json()["model"], "served-model");

    run("UPDATE users SET active_llm_provider = 'openai' WHERE user_id = $1");
    auto first = agent::resolve_background_llm(*state_, user_);
    ASSERT_TRUE(first) << first.error().fmt();
    EXPECT_EQ((*first)->provider_name(), "claude")
        << "an active provider without a key: the first key by name";

    run("UPDATE users SET use_local = TRUE WHERE user_id = $1");
    auto unselected = agent::resolve_background_llm(*state_, user_);
    ASSERT_FALSE(unselected) << "local mode never falls back to the keys";
    EXPECT_EQ(unselected.error().message(), agent::kNoLocalProviderSelected);

    auto local = value(
        "INSERT INTO user_local_providers (user_id, name, kind, base_url, model) VALUES ($1, 'box', "
        "'ollama', $2, "
        "'llama-local') RETURNING id",
        user_.value, fake_.base_url() + "/v1");
    sql("UPDATE users SET active_local_provider_id = $2::uuid WHERE user_id = $1", user_.value, local);
    request = call(*agent::resolve_background_llm(*state_, user_));
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.json()["model"], "llama-local");
}

TEST_F(LlmResolution, AConversationsSnapshotNamesExactlyOneProviderAndNeverFallsBack) {
    store_key("custom", fake_.base_url() + "/v1", "served-model");
    agent::SessionProviderSnapshot cloud{"cloud", "custom", std::nullopt, std::nullopt};
    auto provider = agent::resolve_session_llm(*state_, user_, cloud);
    ASSERT_TRUE(provider) << provider.error().fmt();
    EXPECT_EQ(call(*provider).header("authorization"), "Bearer k-custom");

    agent::SessionProviderSnapshot gone{"cloud", "openai", std::nullopt, std::nullopt};
    auto refused = agent::resolve_session_llm(*state_, user_, gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "The cloud provider 'openai' this conversation used no longer has a stored key. Add one in "
              "Settings → LLM, or start a new conversation with another model.");

    agent::SessionProviderSnapshot local{
        "local", std::nullopt, Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301").value(), std::nullopt};
    auto vanished = agent::resolve_session_llm(*state_, user_, local);
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error().message(), agent::kLocalProviderGone);
}

TEST_F(LlmResolution, TheActiveModelNeedsAChoiceAmongSeveralKeys) {
    auto none = agent::resolve_active_model(*state_, user_);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    store_key("groq", std::nullopt, std::nullopt);
    auto single = agent::resolve_active_model(*state_, user_);
    ASSERT_TRUE(single && *single);
    EXPECT_EQ((*single)->cloud_provider, "groq");
    EXPECT_EQ((*single)->model, "llama-3.3-70b-versatile");

    store_key("openai", std::nullopt, std::nullopt);
    auto ambiguous = agent::resolve_active_model(*state_, user_);
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().message(), agent::kNoActiveProvider);
}

TEST_F(LlmResolution, ASideTaskStoresItsTurnAndReportsASummaryToItsParent) {
    namespace sessions = services::agent_session_service;
    auto parent =
        sessions::create_session(pool(), {.user_id = user_.value, .model = "m", .system_prompt = "p"});
    auto child =
        sessions::create_session(pool(), {.user_id = user_.value, .model = "m", .system_prompt = "p"});
    ASSERT_TRUE(parent && child);
    std::string long_answer;
    for (int i = 0; i < 281; ++i) long_answer += "é";
    fake_.enqueue(support::fake_provider::Reply::text(long_answer));

    routes::agent::SideTask task{.prompt = "Summarise the excerpt",
                                 .turn = {.state = {}, .context = {.pool = pool(), .user_id = user_}},
                                 .child_session_id = child->session_id,
                                 .title = "Side task: Summarise the excerpt",
                                 .parent_session_id = parent->session_id,
                                 .report_back = true,
                                 .pool = pool(),
                                 .streams = nullptr,
                                 .keep_state = {}};
    task.turn.state.system_prompt = "You are a side task.";
    task.turn.state.session_id = child->session_id;
    task.turn.state.user_id = user_.value;
    task.turn.provider =
        *agent::build_provider_client("custom", {"k", fake_.base_url() + "/v1", "fake-model"});
    task.turn.tools = orvel_backend::agent::registry::ToolRegistry();
    routes::agent::run_side_task(std::move(task));

    EXPECT_EQ(
        value("SELECT string_agg(step_type || '=' || content, ',') FROM agent_steps WHERE session_id = $1",
              child->session_id),
        "user_message=Summarise the excerpt");
    EXPECT_EQ(value("SELECT string_agg(role, ',' ORDER BY seq) FROM agent_messages WHERE session_id = $1",
                    child->session_id),
              "user,assistant");
    EXPECT_EQ(
        value("SELECT total_input_tokens > 0 FROM agent_sessions WHERE session_id = $1", child->session_id),
        "t");
    std::string expected;
    for (int i = 0; i < 280; ++i) expected += "é";
    expected += "…";
    EXPECT_EQ(
        value("SELECT content FROM agent_steps WHERE session_id = $1 AND step_type = 'side_task_result'",
              parent->session_id),
        expected)
        << "280 characters, never a split one, then the ellipsis";
    EXPECT_EQ(json::parse(value("SELECT tool_input::text FROM agent_steps WHERE session_id = $1",
                                parent->session_id)),
              json({{"child_session_id", child->session_id.to_string()},
                    {"title", "Side task: Summarise the excerpt"}}));
}

TEST(SideTaskSummary, TheLastAssistantTextOnly) {
    using llm_core::Message;
    using llm_core::Role;
    Message tool_only{Role::Assistant, {llm_core::ToolUseBlock{"t1", "query_rows", json::object()}}};
    Message text_then_tool{Role::Assistant,
                           {llm_core::TextBlock{"  Found three rows."},
                            llm_core::ToolUseBlock{"t2", "query_rows", json::object()}}};
    Message two_texts{Role::Assistant, {llm_core::TextBlock{"One."}, llm_core::TextBlock{"Two."}}};
    EXPECT_EQ(routes::agent::side_task_summary({Message::user_text("hi")}), "");
    EXPECT_EQ(routes::agent::side_task_summary({text_then_tool, Message::user_text("more")}),
              "Found three rows.");
    EXPECT_EQ(routes::agent::side_task_summary({two_texts}), "One. Two.");
    EXPECT_EQ(routes::agent::side_task_summary({two_texts, tool_only}), "")
        << "the last assistant message decides";
    EXPECT_EQ(routes::agent::side_task_summary({Message::assistant_text(std::string(280, 'x'))}),
              std::string(280, 'x'));
}

TEST(ProviderClients, NamesOutsideTheTablesAreInternalErrors) {
    auto unknown = agent::build_provider_client("acme", {"k", std::nullopt, std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown LLM provider stored for user: acme");
    auto bare_custom = agent::build_provider_client("custom", {"k", std::nullopt, std::string("m")});
    ASSERT_FALSE(bare_custom);
    EXPECT_EQ(bare_custom.error().message(),
              "custom provider stored without base_url (db constraint violation)");
    models::LocalProviderWithSecret odd{Uuid(), Uuid(), "n", "vllm", "http://127.0.0.1:1", "m", std::nullopt};
    auto local = agent::build_local_provider_client(odd);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message(), "Unknown local provider kind: vllm");
}

}  // namespace
