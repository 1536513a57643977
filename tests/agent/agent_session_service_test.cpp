// Conversations against a real PostgreSQL: creating and reading sessions,
// the model lock, 64-bit token totals, messages saved once per idempotency
// key, the ordering key, interjections, and steps numbered under concurrent
// writers.

#include "agent/agent_session_service.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/record.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
namespace sessions = services::agent_session_service;
using nlohmann::json;

template <class T>
T unwrap(Result<T> result) {
    EXPECT_TRUE(result.has_value()) << result.error().fmt();
    if (!result) throw std::runtime_error(result.error().fmt());
    return std::move(*result);
}

json text_content(std::string_view text) {
    return json::array({{{"type", "text"}, {"text", text}}});
}

class AgentSessions : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
    }

    sessions::NewSession new_session() const {
        return {.user_id = user_, .model = "claude-test", .system_prompt = "You help."};
    }

    sessions::AgentSession create() { return unwrap(sessions::create_session(pool(), new_session())); }

    sessions::AgentMessage save(const Uuid& session, json content,
                                std::optional<std::string> key = std::nullopt, std::string role = "user") {
        return unwrap(sessions::save_message(pool(), {.session_id = session,
                                                      .role = std::move(role),
                                                      .content = std::move(content),
                                                      .idempotency_key = std::move(key)}));
    }

    std::string count(std::string_view table, const Uuid& session) {
        return value(fmt::format("SELECT count(*) FROM {} WHERE session_id = $1", table), session);
    }

    Uuid user_;
};

TEST_F(AgentSessions, NextTurnWindowComesFromTheUsersDefaults) {
    struct Case {
        std::optional<int> stored;
        int expected;
    };
    for (auto [stored, expected] :
         std::initializer_list<Case>{{std::nullopt, 5}, {0, 0}, {1000, 1000}, {12, 12}}) {
        auto user = new_user();
        if (stored)
            sql("INSERT INTO user_agent_defaults (user_id, default_next_turn_n) VALUES ($1, $2)", user,
                *stored);
        auto request = new_session();
        request.user_id = user;
        auto session = unwrap(sessions::create_session(pool(), request));
        EXPECT_EQ(session.next_turn_default_n, expected) << "stored: " << stored.value_or(-1);
    }
}

TEST_F(AgentSessions, CreatedSessionTakesTheTableDefaultsAndKeepsNullApartFromEmpty) {
    auto request = new_session();
    request.input_row_ids = std::vector<Uuid>{};
    request.input_folders = {"/work/b", "/work/a"};
    auto empty_tools = request;
    empty_tools.enabled_tools = std::vector<std::string>{};

    auto session = unwrap(sessions::create_session(pool(), request));
    EXPECT_EQ(session.status, "active");
    EXPECT_EQ(session.total_input_tokens, 0);
    EXPECT_EQ(session.total_output_tokens, 0);
    EXPECT_TRUE(session.capture_snapshots);
    EXPECT_EQ(session.final_summary_mode, "merged");
    EXPECT_TRUE(session.next_turn_include_summary);
    EXPECT_FALSE(session.next_turn_include_pre_cut_messages);
    EXPECT_TRUE(session.active_mcp_servers.empty());
    EXPECT_FALSE(session.primary_folder || session.parent_session_id || session.completed_at);
    EXPECT_EQ(session.input_folders, (std::vector<std::string>{"/work/b", "/work/a"}));
    EXPECT_EQ(session.input_row_ids, std::vector<Uuid>{});
    EXPECT_FALSE(session.enabled_tools.has_value());

    auto switched_off = unwrap(sessions::create_session(pool(), empty_tools));
    ASSERT_TRUE(switched_off.enabled_tools.has_value());
    EXPECT_TRUE(switched_off.enabled_tools->empty());

    auto read = unwrap(sessions::get_session(pool(), switched_off.session_id, UserId(user_)));
    ASSERT_TRUE(read.enabled_tools.has_value());
    EXPECT_TRUE(read.enabled_tools->empty());
    EXPECT_FALSE(unwrap(sessions::get_session(pool(), session.session_id, UserId(user_))).enabled_tools);
}

TEST_F(AgentSessions, JsonFormWritesEveryKeyInOrder) {
    auto session = create();
    // The parsed form sorts its keys; the text itself shows their order.
    auto text = record::write(session);
    auto written = json::parse(text);
    EXPECT_EQ(written.size(), 43u);
    EXPECT_EQ(text.find("\"session_id\""), 1u);
    EXPECT_LT(text.find("\"scope_to_orvel\""), text.find("\"write_files\""));
    EXPECT_LT(text.find("\"parent_session_id\""), text.find("\"completed_at\""));
    EXPECT_TRUE(written["input_row_ids"].is_null());
    EXPECT_TRUE(written["enabled_tools"].is_null());
    EXPECT_TRUE(written["completed_at"].is_null());
    EXPECT_EQ(written["status"], "active");
}

TEST_F(AgentSessions, ProviderSnapshotMustHaveOneOfTheAllowedShapes) {
    auto provider =
        Uuid::parse(value("INSERT INTO user_local_providers (user_id, name, kind, base_url, model) "
                          "VALUES ($1, 'box', 'ollama', 'http://127.0.0.1:11434', 'llama') RETURNING id",
                          user_))
            .value();
    struct Case {
        std::optional<std::string> kind;
        std::optional<std::string> cloud;
        std::optional<Uuid> local;
        bool accepted;
    };
    for (const auto& [kind, cloud, local, accepted] :
         std::initializer_list<Case>{{"cloud", std::nullopt, std::nullopt, false},
                                     {"cloud", "anthropic", provider, false},
                                     {"local", "anthropic", provider, false},
                                     {"cloud", "anthropic", std::nullopt, true},
                                     {"local", std::nullopt, provider, true},
                                     {std::nullopt, "anthropic", provider, true}}) {
        auto request = new_session();
        request.provider_kind = kind;
        request.cloud_provider = cloud;
        request.local_provider_id = local;
        auto before = value("SELECT count(*) FROM agent_sessions");
        auto created = sessions::create_session(pool(), request);
        EXPECT_EQ(created.has_value(), accepted) << kind.value_or("null") << " / " << cloud.value_or("null");
        if (!accepted) {
            EXPECT_EQ(created.error().kind(), error::ErrorKind::Database);
            EXPECT_EQ(value("SELECT count(*) FROM agent_sessions"), before);
        }
    }

    // Deleting the provider leaves a "local" session that fails at send
    // rather than one that silently falls back.
    auto request = new_session();
    request.provider_kind = "local";
    request.local_provider_id = provider;
    auto session = unwrap(sessions::create_session(pool(), request));
    sql("DELETE FROM user_local_providers WHERE id = $1", provider);
    auto after = unwrap(sessions::get_session(pool(), session.session_id, UserId(user_)));
    EXPECT_EQ(after.provider_kind, "local");
    EXPECT_FALSE(after.local_provider_id);
}

TEST_F(AgentSessions, AnotherUsersSessionIsNotFound) {
    auto session = create();
    auto other = sessions::get_session(pool(), session.session_id, UserId(new_user()));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), error::ErrorKind::NotFound);
    EXPECT_EQ(other.error().message(), "not found");
    EXPECT_FALSE(sessions::get_session(pool(), Uuid::new_v4(), UserId(user_)));
}

TEST_F(AgentSessions, ModelIsLockedOnceTheSessionHasAMessage) {
    auto locked = create();
    auto open = create();
    save(locked.session_id, text_content("hello"));
    EXPECT_TRUE(unwrap(sessions::has_messages(pool(), locked.session_id)));
    EXPECT_FALSE(unwrap(sessions::has_messages(pool(), open.session_id)));

    sessions::ModelChoice choice{.model = "gpt-test", .provider_kind = "cloud", .cloud_provider = "openai"};
    for (const auto& session : {locked, open}) {
        sql("UPDATE agent_sessions SET provider_kind = 'cloud', cloud_provider = 'anthropic', "
            "updated_at = now() - interval '1 hour' WHERE session_id = $1",
            session.session_id);
        ASSERT_TRUE(sessions::update_model(pool(), session.session_id, UserId(user_), choice));
    }
    auto kept = unwrap(sessions::get_session(pool(), locked.session_id, UserId(user_)));
    EXPECT_EQ(kept.model, "claude-test");
    EXPECT_EQ(kept.cloud_provider, "anthropic");
    EXPECT_LT(kept.updated_at, std::chrono::system_clock::now() - std::chrono::minutes(30));
    auto changed = unwrap(sessions::get_session(pool(), open.session_id, UserId(user_)));
    EXPECT_EQ(changed.model, "gpt-test");
    EXPECT_EQ(changed.cloud_provider, "openai");

    // A null argument clears its column.
    ASSERT_TRUE(sessions::update_model(pool(), open.session_id, UserId(user_), {.model = "local-model"}));
    changed = unwrap(sessions::get_session(pool(), open.session_id, UserId(user_)));
    EXPECT_FALSE(changed.provider_kind || changed.cloud_provider);
}

TEST_F(AgentSessions, ActiveMcpServersAreReplacedAsGivenAndOnlyForTheOwner) {
    auto session = create();
    std::vector<Uuid> servers{Uuid::new_v4(), Uuid::new_v4()};
    ASSERT_TRUE(sessions::set_active_mcp_servers(pool(), session.session_id, UserId(new_user()), servers));
    EXPECT_TRUE(
        unwrap(sessions::get_session(pool(), session.session_id, UserId(user_))).active_mcp_servers.empty());
    ASSERT_TRUE(sessions::set_active_mcp_servers(pool(), session.session_id, UserId(user_), servers));
    EXPECT_EQ(unwrap(sessions::get_session(pool(), session.session_id, UserId(user_))).active_mcp_servers,
              servers);
    ASSERT_TRUE(sessions::set_active_mcp_servers(pool(), session.session_id, UserId(user_), {}));
    EXPECT_TRUE(
        unwrap(sessions::get_session(pool(), session.session_id, UserId(user_))).active_mcp_servers.empty());
}

TEST_F(AgentSessions, TokenTotalsCountPastThirtyTwoBitsAndConcurrentAdditionsAllLand) {
    auto session = create();
    constexpr std::int64_t kBig = (std::int64_t{1} << 31) + 5;
    ASSERT_TRUE(sessions::add_token_usage(pool(), session.session_id, kBig, 7));
    ASSERT_TRUE(sessions::add_token_usage(pool(), session.session_id, kBig, kBig));
    auto read = unwrap(sessions::get_session(pool(), session.session_id, UserId(user_)));
    EXPECT_EQ(read.total_input_tokens, 2 * kBig);
    EXPECT_EQ(read.total_output_tokens, kBig + 7);
    EXPECT_NE(record::write(read).find("\"total_input_tokens\":4294967306"), std::string::npos);

    constexpr int kThreads = 4;
    constexpr int kAdditions = 25;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back([&] {
            for (int addition = 0; addition < kAdditions; ++addition)
                EXPECT_TRUE(sessions::add_token_usage(pool(), session.session_id, 100, 50));
        });
    threads.clear();
    read = unwrap(sessions::get_session(pool(), session.session_id, UserId(user_)));
    EXPECT_EQ(read.total_input_tokens, 2 * kBig + kThreads * kAdditions * 100);
    EXPECT_EQ(read.total_output_tokens, kBig + 7 + kThreads * kAdditions * 50);
}

TEST_F(AgentSessions, AMessageSavedTwiceWithOneKeyIsStoredOnce) {
    auto session = create();
    auto first = save(session.session_id, text_content("hello"), "turn-1-user");
    auto again =
        unwrap(sessions::save_message(pool(), {.session_id = session.session_id,
                                               .role = "user",
                                               .content = text_content("hello"),
                                               .tool_calls = json::array(),
                                               .pending_change_ids = std::vector<Uuid>{Uuid::new_v4()},
                                               .idempotency_key = "turn-1-user"}));
    EXPECT_EQ(again.message_id, first.message_id);
    EXPECT_FALSE(again.tool_calls);
    EXPECT_FALSE(again.pending_change_ids);
    EXPECT_EQ(count("agent_messages", session.session_id), "1");

    // The same key in another session is another message.
    auto other = create();
    EXPECT_NE(save(other.session_id, text_content("hello"), "turn-1-user").message_id, first.message_id);
}

TEST_F(AgentSessions, GenuineRepeatsWithoutAKeyAreBothStored) {
    auto session = create();
    auto first = save(session.session_id, text_content("yes"));
    auto second = save(session.session_id, text_content("yes"));
    EXPECT_NE(first.message_id, second.message_id);
    auto interjection = unwrap(sessions::save_interjection(pool(), session.session_id, "stop"));
    auto repeated = unwrap(sessions::save_interjection(pool(), session.session_id, "stop"));
    EXPECT_NE(interjection.message_id, repeated.message_id);
    EXPECT_EQ(count("agent_messages", session.session_id), "4");
}

TEST_F(AgentSessions, ConcurrentSavesWithOneKeyAgreeOnOneRow) {
    auto session = create();
    constexpr int kWriters = 4;
    std::barrier start(kWriters);
    std::vector<std::optional<Uuid>> ids(kWriters);
    {
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < kWriters; ++writer)
            writers.emplace_back([&, writer] {
                start.arrive_and_wait();
                auto saved = sessions::save_message(pool(), {.session_id = session.session_id,
                                                             .role = "user",
                                                             .content = text_content("once"),
                                                             .idempotency_key = "k"});
                EXPECT_TRUE(saved) << saved.error().fmt();
                if (saved) ids[writer] = saved->message_id;
            });
    }
    EXPECT_EQ(count("agent_messages", session.session_id), "1");
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(AgentSessions, ContentMustBeAnArrayOfBlocks) {
    auto session = create();
    for (const auto& content : {json::object({{"type", "text"}}), json("text"), json(3)}) {
        auto saved = sessions::save_message(
            pool(), {.session_id = session.session_id, .role = "user", .content = content});
        EXPECT_FALSE(saved) << content.dump();
    }
    EXPECT_FALSE(sessions::save_message(
        pool(), {.session_id = Uuid::new_v4(), .role = "user", .content = text_content("orphan")}));
    EXPECT_EQ(count("agent_messages", session.session_id), "0");
}

TEST_F(AgentSessions, OnlySpokenTextIsSearchable) {
    auto session = create();
    save(session.session_id,
         json::array(
             {{{"type", "text"}, {"text", "Quarterly Revenue"}},
              {{"type", "tool_use"}, {"id", "t1"}, {"name", "lookup"}, {"input", {{"query", "inventory"}}}}}),
         std::nullopt, "assistant");
    save(session.session_id, json::array({{{"type", "thinking"}, {"text", "inventory"}}}), std::nullopt,
         "assistant");
    auto matches = [&](std::string_view word) {
        return value(
            "SELECT count(*) FROM agent_messages WHERE session_id = $1 "
            "AND content_tsv @@ plainto_tsquery('simple', $2)",
            session.session_id, word);
    };
    EXPECT_EQ(matches("revenue"), "1");
    EXPECT_EQ(matches("inventory"), "0");
}

TEST_F(AgentSessions, StampedMessagesLoadInKeyOrderThenTheRestByTime) {
    auto session = create();
    auto question = save(session.session_id, text_content("q1"));
    auto interjection = unwrap(sessions::save_interjection(pool(), session.session_id, "also this"));
    auto answer = save(session.session_id, text_content("a1"), std::nullopt, "assistant");
    EXPECT_FALSE(unwrap(sessions::max_message_seq(pool(), session.session_id)));

    // The turn put the interjection after the answer: the keys say so.
    auto keys = unwrap(
        sessions::stamp_message_seqs(pool(), session.session_id, {question.message_id, answer.message_id}));
    EXPECT_EQ(keys, (std::vector<std::optional<std::int64_t>>{0, 1}));
    auto ids = [&] {
        std::vector<Uuid> order;
        for (const auto& message : unwrap(sessions::load_messages(pool(), session.session_id)))
            order.push_back(message.message_id);
        return order;
    };
    EXPECT_EQ(ids(), (std::vector<Uuid>{question.message_id, answer.message_id, interjection.message_id}));

    auto next = save(session.session_id, text_content("q2"));
    keys = unwrap(sessions::stamp_message_seqs(pool(), session.session_id,
                                               {interjection.message_id, Uuid::new_v4(), next.message_id}));
    EXPECT_EQ(keys, (std::vector<std::optional<std::int64_t>>{2, std::nullopt, 3}));
    EXPECT_EQ(unwrap(sessions::max_message_seq(pool(), session.session_id)), 3);
}

TEST_F(AgentSessions, ConcurrentStampingNeverHandsOutOneKeyTwice) {
    auto session = create();
    constexpr int kPasses = 4;
    constexpr int kPerPass = 10;
    std::vector<std::vector<Uuid>> batches(kPasses);
    for (auto& batch : batches)
        for (int index = 0; index < kPerPass; ++index)
            batch.push_back(save(session.session_id, text_content("m")).message_id);
    std::barrier start(kPasses);
    {
        std::vector<std::jthread> passes;
        for (const auto& batch : batches)
            passes.emplace_back([&] {
                start.arrive_and_wait();
                EXPECT_TRUE(sessions::stamp_message_seqs(pool(), session.session_id, batch));
            });
    }
    EXPECT_EQ(
        value("SELECT count(DISTINCT seq) FROM agent_messages WHERE session_id = $1", session.session_id),
        std::to_string(kPasses * kPerPass));
    EXPECT_EQ(value("SELECT max(seq) FROM agent_messages WHERE session_id = $1", session.session_id),
              std::to_string(kPasses * kPerPass - 1));
}

TEST_F(AgentSessions, InterjectionsAreFetchedAndMarkedOnlyAsInterjections) {
    auto session = create();
    auto ordinary = save(session.session_id, text_content("plain"));
    auto interjection = unwrap(sessions::save_interjection(pool(), session.session_id, "wait"));
    EXPECT_TRUE(interjection.is_interjection);
    EXPECT_EQ(interjection.content, text_content("wait"));

    EXPECT_FALSE(unwrap(sessions::fetch_interjection_by_id(pool(), ordinary.message_id)));
    EXPECT_FALSE(unwrap(sessions::fetch_interjection_by_id(pool(), Uuid::new_v4())));
    ASSERT_TRUE(sessions::mark_interjection_delivered(pool(), ordinary.message_id, 2));
    EXPECT_EQ(
        value("SELECT delivered_iteration FROM agent_messages WHERE message_id = $1", ordinary.message_id),
        "");

    // 0 (continued turn) is a delivery, unlike null.
    auto fetched = unwrap(sessions::fetch_interjection_by_id(pool(), interjection.message_id));
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(fetched->delivered_iteration);
    ASSERT_TRUE(sessions::mark_interjection_delivered(pool(), interjection.message_id, 0));
    fetched = unwrap(sessions::fetch_interjection_by_id(pool(), interjection.message_id));
    EXPECT_EQ(fetched->delivered_iteration, 0);
}

TEST_F(AgentSessions, OverridesMapEachChosenMessage) {
    auto session = create();
    EXPECT_TRUE(unwrap(sessions::list_message_overrides(pool(), session.session_id)).empty());
    auto kept = save(session.session_id, text_content("keep"));
    auto dropped = save(session.session_id, text_content("drop"));
    sql("INSERT INTO agent_message_overrides (session_id, message_id, included) VALUES ($1, $2, TRUE), ($1, "
        "$3, FALSE)",
        session.session_id, kept.message_id, dropped.message_id);
    auto overrides = unwrap(sessions::list_message_overrides(pool(), session.session_id));
    EXPECT_EQ(overrides, (std::map<Uuid, bool>{{kept.message_id, true}, {dropped.message_id, false}}));
}

TEST_F(AgentSessions, ConcurrentWritersGetDistinctOrderedStepNumbers) {
    auto session = create();
    constexpr int kWriters = 4;
    constexpr int kSteps = 50;
    std::barrier start(kWriters);
    std::vector<std::vector<std::int32_t>> numbers(kWriters);
    {
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < kWriters; ++writer)
            writers.emplace_back([&, writer] {
                start.arrive_and_wait();
                for (int step = 0; step < kSteps; ++step) {
                    auto appended =
                        sessions::append_step(pool(), {.session_id = session.session_id,
                                                       .step_type = "tool_call",
                                                       .tool_name = "writer_" + std::to_string(writer)});
                    EXPECT_TRUE(appended) << appended.error().fmt();
                    if (appended) numbers[writer].push_back(appended->step_order);
                }
            });
    }
    std::set<std::int32_t> all;
    for (const auto& own : numbers) {
        // Each writer's steps follow one another in the order it wrote them.
        EXPECT_TRUE(std::ranges::is_sorted(own));
        EXPECT_TRUE(std::ranges::adjacent_find(own) == own.end());
        all.insert(own.begin(), own.end());
    }
    EXPECT_EQ(all.size(), std::size_t{kWriters * kSteps});
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kWriters * kSteps);

    auto listed = unwrap(sessions::list_steps(pool(), session.session_id));
    ASSERT_EQ(listed.size(), std::size_t{kWriters * kSteps});
    for (std::size_t index = 0; index < listed.size(); ++index)
        EXPECT_EQ(listed[index].step_order, static_cast<std::int32_t>(index + 1));
}

TEST_F(AgentSessions, StepsKeepAbsentValuesNullAndFollowUpsTouchOnlyTheirStep) {
    auto session = create();
    auto change = Uuid::new_v4();
    auto approval = unwrap(sessions::append_step(
        pool(), {.session_id = session.session_id,
                 .step_type = "user_approval",
                 .tool_input = json{{"action", "approve"}, {"change_id", change.to_string()}},
                 .content = "User approved pending change",
                 .pending_change_ids = std::vector<Uuid>{change}}));
    auto done = unwrap(sessions::append_step(pool(), {.session_id = session.session_id,
                                                      .step_type = "assistant_message",
                                                      .input_tokens = 10,
                                                      .output_tokens = 0}));
    EXPECT_EQ(approval.step_order, 1);
    EXPECT_EQ(done.step_order, 2);
    EXPECT_EQ(approval.pending_change_ids, std::vector<Uuid>{change});
    EXPECT_FALSE(done.pending_change_ids);
    EXPECT_EQ(done.was_edited, false);
    EXPECT_FALSE(done.was_approved);

    ASSERT_TRUE(sessions::set_step_stop_reason(pool(), done.step_id, "max_tokens"));
    ASSERT_TRUE(sessions::set_step_tool_use_id(pool(), Uuid::new_v4(), "nobody"));
    auto listed = unwrap(sessions::list_steps(pool(), session.session_id));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].stop_reason, "max_tokens");
    EXPECT_FALSE(listed[0].stop_reason);

    auto text = record::write(listed[1]);
    auto written = json::parse(text);
    EXPECT_EQ(written.size(), 19u);
    EXPECT_TRUE(written["pending_change_ids"].is_null());
    EXPECT_EQ(text.find("\"step_id\""), 1u);
    EXPECT_LT(text.find("\"stop_reason\""), text.find("\"created_at\""));

    EXPECT_FALSE(sessions::append_step(pool(), {.session_id = Uuid::new_v4(), .step_type = "error"}));
    EXPECT_TRUE(unwrap(sessions::list_steps(pool(), Uuid::new_v4())).empty());
}

TEST_F(AgentSessions, DeletingASessionTakesItsRowsAlong) {
    auto session = create();
    save(session.session_id, text_content("bye"));
    ASSERT_TRUE(sessions::append_step(pool(), {.session_id = session.session_id, .step_type = "error"}));
    sql("DELETE FROM agent_sessions WHERE session_id = $1", session.session_id);
    EXPECT_EQ(count("agent_messages", session.session_id), "0");
    EXPECT_EQ(count("agent_steps", session.session_id), "0");
}

}  // namespace
