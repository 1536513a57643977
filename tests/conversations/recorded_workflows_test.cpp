// Recorded workflows: the playbook text a run hands the agent, the lookup of
// a recorded tool call, the row label of a run, and over HTTP the list,
// read, edit, archive, promotion and run of the stored workflows, with
// another user's workflows answering exactly like missing ones.

#include "conversations/recorded_workflows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fake = support::fake_provider;
namespace agent = orvel_backend::routes::agent;

constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kNoSuchId = "9b2d1c7e-0000-4000-8000-000000000099";

// The keys of a JSON object answer in the order they were written.
std::vector<std::string> keys_in_order(const std::string& body) {
    auto object = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

models::AgentWorkflow workflow_named(std::string name, std::optional<std::string> description, json steps) {
    models::AgentWorkflow workflow;
    workflow.name = std::move(name);
    workflow.description = std::move(description);
    workflow.steps = std::move(steps);
    return workflow;
}

constexpr std::string_view kClosing =
    "Adapt the tool inputs to match the current data context. Use the same tool sequence but with "
    "appropriate values "
    "for the data you're working with.\n";

TEST(WorkflowPlaybook, ShowsPromptsAndCallsInStoredOrderAndSkipsWhatItCannotRead) {
    auto steps = json::array({
        {{"step_order", 1}, {"step_type", "user_prompt"}, {"content", "Enrich the lead"}},
        {{"step_order", 2},
         {"step_type", "tool_call"},
         {"tool_name", "get_row"},
         {"tool_input", {{"row_id", "x"}}}},
        {{"step_order", -3}, {"step_type", "tool_call"}},
        {{"step_order", 1.5}, {"step_type", "user_prompt"}, {"content", ""}},
        {{"step_order", 5}, {"step_type", "note"}, {"content", "ignored"}},
        {{"step_order", 6}, {"content", "no type"}},
        "not an object",
    });
    auto text = agent::build_workflow_replay_prompt(workflow_named("Enrich", "Adds the company size", steps));
    EXPECT_EQ(
        text,
        std::string("## Workflow Playbook\n\nFollow this workflow: **Enrich**\nAdds the company size\n\n"
                    "Execute these steps in order, adapting the specific inputs based on the data "
                    "context:\n\n"
                    "**Step 1.** (Context) The user asked: \"Enrich the lead\"\n\n"
                    "**Step 2.** Call `get_row` with inputs similar to:\n```json\n{\n  \"row_id\": \"x\"\n}"
                    "\n```\n\n"
                    "**Step 0.** Call `?` with inputs similar to:\n```json\n\n```\n\n") +
            std::string(kClosing));
}

TEST(WorkflowPlaybook, StepsThatAreNoArrayAndAMissingDescriptionLeaveOnlyTheFrame) {
    for (const auto& steps : {json::array(), json::object({{"step_type", "tool_call"}}), json("text")}) {
        auto text = agent::build_workflow_replay_prompt(workflow_named("Plain", std::nullopt, steps));
        EXPECT_EQ(text,
                  "## Workflow Playbook\n\nFollow this workflow: **Plain**\n\nExecute these steps in order, "
                  "adapting the specific inputs based on the data context:\n\n" +
                      std::string(kClosing))
            << steps.dump();
    }
}

models::AgentMessage message_with(json content) {
    models::AgentMessage message;
    message.content = std::move(content);
    return message;
}

TEST(RecordedCallLookup, FindsTheFirstToolUseWithTheIdAndNothingElse) {
    std::vector<models::AgentMessage> messages{
        message_with(json("not blocks")),
        message_with(json::array({{{"type", "tool_result"}, {"tool_use_id", "call_9"}, {"content", "r"}}})),
        message_with(
            json::array({{{"type", "text"}, {"text", "hi"}},
                         {{"type", "tool_use"}, {"id", "call_1"}, {"name", "first"}, {"input", {{"a", 1}}}},
                         {{"type", "tool_use"}, {"id", "call_1"}, {"name", "second"}, {"input", {}}}})),
        message_with(
            json::array({{{"type", "tool_use"}, {"id", "call_1"}, {"name", "third"}, {"input", {}}}})),
    };
    auto found = agent::replay_step_input(messages, "call_1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "first");
    EXPECT_EQ(found->second, json({{"a", 1}}));
    EXPECT_FALSE(agent::replay_step_input(messages, "call_9")) << "a tool_result's id does not count";
    EXPECT_FALSE(agent::replay_step_input(messages, "CALL_1")) << "ids compare byte for byte";
}

TEST(WorkflowRowLabel, TakesTheFirstPresentNameLikeKeyWhenItIsText) {
    auto row_id = support::uuid("3f2a9c10-1111-4222-8333-444455556666");
    std::string seventy(70, 'a');
    // 59 ASCII bytes and a two-byte letter: the cut at 60 falls inside it.
    std::string accented = std::string(59, 'b') + "\xC3\xA9" + "tail";
    struct Case {
        std::optional<json> data;
        std::string label;
    };
    for (const auto& [data, label] : std::vector<Case>{
             {json{{"name", "Acme"}, {"title", "T"}}, "Acme"},
             {json{{"title", "Title"}, {"description", "D"}}, "Title"},
             {json{{"name", 7}, {"title", "Title"}}, "3f2a9c10"},
             {json{{"other", "x"}}, "3f2a9c10"},
             {json{{"name", seventy}}, std::string(60, 'a') + "..."},
             {json{{"name", accented}}, std::string(59, 'b') + "..."},
             {json::array(), "3f2a9c10"},
             {std::nullopt, "3f2a9c10"},
         }) {
        EXPECT_EQ(agent::workflow_row_label(data, row_id), label) << (data ? data->dump() : "no row");
    }
}

class RecordedWorkflowRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
    }

    std::string new_user() const {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }
    std::string conversation_of(const std::string& user) const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1::uuid, 'm', '') "
            "RETURNING session_id",
            user);
    }
    // A stored workflow; `age` seconds since its last update.
    std::string workflow_of(const std::string& user, const std::string& name, int age = 0,
                            const std::string& status = "active", const std::string& source = {}) const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_workflows (user_id, name, description, steps, status, source_session_id, "
            "updated_at) VALUES ($1::uuid, $2, 'desc', '[{\"step_order\": 1}]', $3, "
            "NULLIF($4, '')::uuid, now() - make_interval(secs => $5::int)) RETURNING workflow_id",
            user, name, status, source, std::to_string(age));
    }
    std::string stored(std::string_view statement, const std::string& id) const {
        return query_value(main_pool(), statement, id);
    }
    static std::string path(const std::string& id, std::string_view suffix = {}) {
        return "/api/agent/workflows/" + id + std::string(suffix);
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    std::string user_;
};

TEST_F(RecordedWorkflowRoutes, TheListHoldsTheUsersActiveWorkflowsNewestUpdateFirstWithEveryKeyInOrder) {
    auto older = workflow_of(user_, "Older", 60);
    auto newer = workflow_of(user_, "Newer", 1);
    workflow_of(user_, "Archived", 0, "archived");
    workflow_of(new_user(), "Foreign");

    auto answer = client().get("/api/agent/workflows");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto list = nlohmann::ordered_json::parse(answer.body);
    ASSERT_EQ(list.size(), 2u) << answer.body;
    EXPECT_EQ(list[0]["workflow_id"], newer);
    EXPECT_EQ(list[1]["workflow_id"], older);
    EXPECT_EQ(keys_in_order(list[0].dump()),
              (std::vector<std::string>{"workflow_id", "user_id", "name", "description",
                                        "input_entity_type_id", "output_entity_type_id", "source_session_id",
                                        "steps", "require_approval", "status", "created_at", "updated_at"}));
    EXPECT_EQ(list[0]["steps"], json::array({{{"step_order", 1}}}));
    EXPECT_TRUE(list[0]["input_entity_type_id"].is_null());
    EXPECT_EQ(list[0]["require_approval"], true);
}

TEST_F(RecordedWorkflowRoutes, AnEditReplacesOnlyTheGivenMembersAndNullKeepsTheStoredValue) {
    auto id = workflow_of(user_, "Original", 60);
    auto before = stored("SELECT updated_at FROM agent_workflows WHERE workflow_id = $1::uuid", id);

    auto kept = client().send_json("PATCH", path(id), {{"name", nullptr}, {"description", nullptr}});
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.json()["name"], "Original");
    EXPECT_EQ(kept.json()["description"], "desc");
    EXPECT_NE(stored("SELECT updated_at FROM agent_workflows WHERE workflow_id = $1::uuid", id), before);

    auto changed = client().send_json("PATCH", path(id), {{"name", ""}, {"steps", json::object()}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["name"], "");
    EXPECT_EQ(changed.json()["steps"], json::object());
    EXPECT_EQ(stored("SELECT steps::text FROM agent_workflows WHERE workflow_id = $1::uuid", id), "{}");

    auto wrong = client().send_json("PATCH", path(id), {{"name", 5}});
    EXPECT_EQ(wrong.status, 422) << wrong.body;
    EXPECT_EQ(stored("SELECT name FROM agent_workflows WHERE workflow_id = $1::uuid", id), "");
}

TEST_F(RecordedWorkflowRoutes, ArchivingHidesFromTheListButTheWorkflowStaysReadable) {
    auto id = workflow_of(user_, "To archive");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto deleted = client().send_json("DELETE", path(id), json::object());
        EXPECT_EQ(deleted.status, 204) << deleted.body;
    }
    EXPECT_EQ(client().get("/api/agent/workflows").json(), json::array());
    auto read = client().get(path(id));
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.json()["status"], "archived");
    EXPECT_EQ(client().send_json("DELETE", path(std::string(kNoSuchId)), json::object()).status, 204);
}

TEST_F(RecordedWorkflowRoutes, PromotingCreatesAFreshChainEachTimeWithTheSourceConversation) {
    auto conversation = conversation_of(user_);
    auto sourced = workflow_of(user_, "Sourced", 0, "archived", conversation);
    auto first =
        client().send_json("POST", "/api/agent/recorded-workflows/" + sourced + "/promote", json::object());
    auto second =
        client().send_json("POST", "/api/agent/recorded-workflows/" + sourced + "/promote", json::object());
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(keys_in_order(first.body),
              (std::vector<std::string>{"workflow_id", "user_id", "name", "description",
                                        "derived_from_session_id", "created_at", "updated_at"}));
    EXPECT_EQ(first.json()["name"], "Sourced");
    EXPECT_EQ(first.json()["description"], "desc");
    EXPECT_EQ(first.json()["derived_from_session_id"], conversation);
    EXPECT_NE(first.json()["workflow_id"], second.json()["workflow_id"]);

    auto unsourced = workflow_of(user_, "Unsourced");
    auto chain =
        client().send_json("POST", "/api/agent/recorded-workflows/" + unsourced + "/promote", json::object());
    ASSERT_EQ(chain.status, 200) << chain.body;
    EXPECT_TRUE(chain.json()["derived_from_session_id"].is_null());
    EXPECT_EQ(stored("SELECT count(*) FROM workflows WHERE user_id = $1::uuid", user_), "3");
}

TEST_F(RecordedWorkflowRoutes, AnotherUsersWorkflowIsNotFoundAndStaysUntouched) {
    auto foreign = workflow_of(new_user(), "Foreign");
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", path(foreign)},
             {"PATCH", path(foreign)},
             {"POST", "/api/agent/recorded-workflows/" + foreign + "/promote"},
             {"POST", path(foreign, "/run")},
             {"GET", path(std::string(kNoSuchId))}}) {
        json body = method == "PATCH" ? json{{"name", "Taken"}} : json{{"input_row_ids", json::array()}};
        auto answer = method == "GET" ? client().get(target) : client().send_json(method, target, body);
        expect_error(answer, 404, "NOT_FOUND", "not found", method + " " + target);
    }
    EXPECT_EQ(client().send_json("DELETE", path(foreign), json::object()).status, 204);
    EXPECT_EQ(
        stored("SELECT name || ':' || status FROM agent_workflows WHERE workflow_id = $1::uuid", foreign),
        "Foreign:active");
    EXPECT_EQ(stored("SELECT count(*) FROM workflows WHERE user_id <> $1::uuid", user_), "0");
}

class WorkflowRun : public RecordedWorkflowRoutes {
protected:
    void SetUp() override {
        RecordedWorkflowRoutes::SetUp();
        auto answer = client().send_json("PATCH", "/api/settings/llm",
                                         {{"provider", "custom"},
                                          {"api_key", "k-secret"},
                                          {"base_url", provider_.base_url() + "/v1"},
                                          {"model", "fake-model"},
                                          {"active_provider", "custom"}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        type_ = query_value(main_pool(),
                            "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Leads') "
                            "RETURNING entity_type_id",
                            user_);
        row_ = query_value(
            main_pool(),
            "INSERT INTO custom_entity_rows (entity_type_id, user_id, data) VALUES ($1::uuid, $2::uuid, "
            "'{\"name\": \"Acme\", \"size\": 12}') RETURNING row_id",
            type_, user_);
        workflow_ = query_value(
            main_pool(),
            "INSERT INTO agent_workflows (user_id, name, input_entity_type_id, output_entity_type_id, steps, "
            "require_approval) VALUES ($1::uuid, 'Enrich', $2::uuid, $2::uuid, "
            "'[{\"step_order\": 1, \"step_type\": \"tool_call\", \"tool_name\": \"get_row\", \"tool_input\": "
            "{}}]', "
            "TRUE) RETURNING workflow_id",
            user_, type_);
    }

    // The run's turn ends on its own thread; its messages land shortly after.
    std::string wait_for_reply(const std::string& session) const {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = stored(
                "SELECT content->0->>'text' FROM agent_messages WHERE session_id = $1::uuid AND "
                "role = 'assistant'",
                session);
            if (!text.empty()) return text;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    fake::FakeProviderServer provider_;
    std::string type_;
    std::string row_;
    std::string workflow_;
};

TEST_F(WorkflowRun, EachRowGetsAConversationFocusedOnItWithThePlaybookAndATurnOfItsOwn) {
    provider_.enqueue(fake::Reply::text("Enriched."));
    auto answer =
        client().send_json("POST", path(workflow_, "/run"), {{"input_row_ids", json::array({row_})}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(keys_in_order(answer.body), (std::vector<std::string>{"runs", "session_ids", "status"}));
    EXPECT_EQ(answer.json()["runs"], 1);
    EXPECT_EQ(answer.json()["status"], "started");
    auto session = answer.json()["session_ids"][0].get<std::string>();

    EXPECT_EQ(
        stored("SELECT entry_point || '|' || entry_point_id || '|' || title || '|' || "
               "array_to_string(input_entity_type_ids, ',') || '|' || "
               "array_to_string(output_entity_type_ids, ',') || '|' || array_to_string(input_row_ids, ',') "
               "FROM agent_sessions WHERE session_id = $1::uuid",
               session),
        "workflow_run|" + workflow_ + "|Workflow: Enrich (row " + row_.substr(0, 8) + ")|" + type_ + "|" +
            type_ + "|" + row_);
    auto prompt = stored("SELECT system_prompt FROM agent_sessions WHERE session_id = $1::uuid", session);
    EXPECT_NE(prompt.find("\n\n---\n\n## Workflow Playbook\n\nFollow this workflow: **Enrich**\n"),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with(std::string(agent::kSpecificRowNote))) << prompt;
    EXPECT_EQ(stored("SELECT step_type || '|' || content FROM agent_steps WHERE session_id = $1::uuid AND "
                     "step_order = 1",
                     session),
              "workflow_start|Workflow: Enrich");
    EXPECT_EQ(json::parse(stored("SELECT tool_input::text FROM agent_steps WHERE session_id = $1::uuid AND "
                                 "step_order = 1",
                                 session)),
              json::parse(
                  stored("SELECT steps::text FROM agent_workflows WHERE workflow_id = $1::uuid", workflow_)));
    EXPECT_EQ(wait_for_reply(session), "Enriched.");
    ASSERT_TRUE(provider_.wait_for_requests(1));
    EXPECT_NE(
        provider_.requests()[0].body.find(
            "Execute the \\\"Enrich\\\" workflow on the row: \\\"Acme\\\". The row data is in your context"),
        std::string::npos)
        << provider_.requests()[0].body;
}

TEST_F(WorkflowRun, NoRowsStartNothingAndAMissingRowStillGetsItsConversation) {
    auto empty = client().send_json("POST", path(workflow_, "/run"), {{"input_row_ids", json::array()}});
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.json(), json({{"runs", 0}, {"session_ids", json::array()}, {"status", "started"}}));
    EXPECT_EQ(stored("SELECT count(*) FROM agent_sessions WHERE user_id = $1::uuid", user_), "0");

    provider_.enqueue(fake::Reply::text("No row."));
    auto missing = client().send_json("POST", path(workflow_, "/run"),
                                      {{"input_row_ids", json::array({std::string(kNoSuchId)})}});
    ASSERT_EQ(missing.status, 200) << missing.body;
    auto session = missing.json()["session_ids"][0].get<std::string>();
    EXPECT_EQ(wait_for_reply(session), "No row.");
    ASSERT_TRUE(provider_.wait_for_requests(1));
    EXPECT_NE(provider_.requests()[0].body.find("workflow on the row: \\\"9b2d1c7e\\\""), std::string::npos);

    auto refused = client().send_json("POST", path(workflow_, "/run"), json::object());
    EXPECT_EQ(refused.status, 422) << refused.body;
}

}  // namespace
}  // namespace app_test
