// /api/processes over the real server: the list, one process, the control
// requests and the gate settings.

#include "processes/process_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "processes/process_gate.hpp"
#include "support/app_harness.hpp"

namespace {

using namespace app_test;

class ProcessRoutes : public AppTest {
protected:
    // A process of the user (the local user unless given) in the given state.
    std::string insert(std::string_view status, std::string_view label,
                       std::string_view kind = "workflow_run", int priority = 10,
                       std::string_view stopped_ago = "", std::string_view user = kDefaultUser,
                       std::optional<std::string> object_id = std::nullopt) {
        return query_value(
            main_pool(),
            "INSERT INTO processes (user_id, kind, status, label, priority, stopped_at, object_id, "
            "started_at) VALUES ($1::uuid, $2, $3, $4, $5, "
            "now() - $6::interval, $7::uuid, "
            "CASE WHEN $3 = 'queued' THEN NULL ELSE now() END) RETURNING process_id",
            user, kind, status, label, priority,
            stopped_ago.empty() ? std::nullopt : std::optional<std::string>(stopped_ago), object_id);
    }
    std::string row(const std::string& id) {
        return query_value(main_pool(),
                           "SELECT concat_ws('|', status, coalesce(error, '-'), stopped_at IS NOT NULL) "
                           "FROM processes WHERE process_id = $1::uuid",
                           id);
    }
    support::HttpResponse post(const std::string& path) {
        return client().send_json("POST", path, nlohmann::json::object());
    }
    support::HttpResponse put_settings(const nlohmann::json& body) {
        return client().send_json("PUT", "/api/processes/settings", body);
    }
    services::process_gate::ProcessGate& gate() { return *state_->process_gate; }
};

TEST_F(ProcessRoutes, ListsTheCallersProcessesByRankWithinTheHistoryWindow) {
    insert("failed", "failed 31 minutes ago", "transform", 10, "31 minutes");
    insert("done", "done 29 minutes ago", "transform", 10, "29 minutes");
    insert("queued", "queued batch");
    insert("queued", "queued chat", "conversation", 1);
    insert("stopping", "stopping");
    insert("paused", "paused long ago", "workflow_run", 10);
    insert("delegating", "delegating", "conversation", 1);
    insert("running", "running");
    const std::string other = Uuid::new_v4().to_string();
    query_value(main_pool(), "INSERT INTO users (user_id) VALUES ($1::uuid)", other);
    insert("running", "another user's", "transform", 10, "", other);
    start();

    auto labels = [&] {
        auto listed = client().get("/api/processes");
        EXPECT_EQ(listed.status, 200) << listed.body;
        std::vector<std::string> out;
        for (const auto& process : listed.json()) out.push_back(process["label"]);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"delegating", "running", "paused long ago", "stopping",
                                                  "queued chat", "queued batch", "done 29 minutes ago"}));

    ASSERT_EQ(put_settings({{"history_ttl_minutes", 60}}).status, 200);
    auto widened = labels();
    EXPECT_EQ(widened.size(), 8u);
    EXPECT_NE(std::find(widened.begin(), widened.end(), "failed 31 minutes ago"), widened.end());
}

TEST_F(ProcessRoutes, AProcessAnswersEveryKeyWithNullsForWhatItLacks) {
    auto id = insert("queued", "waiting");
    start();
    auto got = client().get("/api/processes/" + id);
    ASSERT_EQ(got.status, 200) << got.body;
    auto body = got.json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(got.body.find("\"process_id\""), 1u) << "keys in declared order: " << got.body;
    EXPECT_EQ(body.size(), 15u);
    for (const char* key :
         {"object_id", "model_name", "started_at", "stopped_at", "error", "detail", "parent_object_id"})
        EXPECT_TRUE(body.at(key).is_null()) << key;
    EXPECT_EQ(body["process_id"], id);
    EXPECT_EQ(body["status"], "queued");
    EXPECT_TRUE(std::string(body["enqueued_at"]).ends_with("Z"));
}

TEST_F(ProcessRoutes, AnotherUsersProcessIsNotFoundLikeAnUnknownOne) {
    const std::string other = Uuid::new_v4().to_string();
    query_value(main_pool(), "INSERT INTO users (user_id) VALUES ($1::uuid)", other);
    auto theirs = insert("running", "theirs", "conversation", 1, "", other);
    start();
    for (const auto& id : {theirs, Uuid::new_v4().to_string()}) {
        expect_error(client().get("/api/processes/" + id), 404, "NOT_FOUND", "not found", "GET " + id);
        for (const char* action : {"pause", "resume", "stop", "stop-immediate"})
            expect_error(post("/api/processes/" + id + "/" + action), 404, "NOT_FOUND", "not found",
                         std::string(action) + " " + id);
    }
    EXPECT_EQ(row(theirs), "running|-|f");
    EXPECT_EQ(client().get("/api/processes/not-a-uuid").status, 400);
}

TEST_F(ProcessRoutes, ControlRequestsMoveOnlyTheStatesTheyMayLeave) {
    start();
    struct Case {
        const char* kind;
        const char* before;
        const char* action;
        int http_status;
        const char* after;  // status|error|stopped_at set
    };
    for (auto [kind, before, action, http_status, after] : std::initializer_list<Case>{
             {"workflow_run", "running", "pause", 204, "paused|-|f"},
             {"workflow_run", "queued", "pause", 204, "queued|-|f"},
             {"workflow_run", "done", "pause", 204, "done|-|f"},
             {"workflow_run", "paused", "resume", 204, "queued|-|f"},
             {"workflow_run", "running", "resume", 400, "running|-|f"},
             {"workflow_run", "queued", "stop", 204, "failed|Removed from queue by user|t"},
             {"workflow_run", "running", "stop", 204, "stopping|-|f"},
             {"workflow_run", "done", "stop", 204, "done|-|f"},
             {"conversation", "running", "stop-immediate", 204, "failed|Stopped immediately by user|t"},
             {"conversation", "stopping", "stop-immediate", 204, "failed|Stopped immediately by user|t"},
             {"conversation", "queued", "stop-immediate", 204, "queued|-|f"},
             {"workflow_run", "running", "stop-immediate", 400, "running|-|f"},
         }) {
        auto id = insert(before, "steered", kind);
        auto answer = post("/api/processes/" + id + "/" + action);
        auto context = std::string(action) + " on " + kind + " " + before;
        EXPECT_EQ(answer.status, http_status) << context << ": " << answer.body;
        if (http_status == 204) {
            EXPECT_EQ(answer.body, "") << context;
        }
        EXPECT_EQ(row(id), after) << context;
    }
    auto batch = insert("running", "batch");
    expect_error(post("/api/processes/" + batch + "/stop-immediate"), 400, "BAD_REQUEST",
                 "stop-immediate is only supported for Conversation processes, not 'workflow_run'", "batch");
    auto busy = insert("running", "busy");
    expect_error(post("/api/processes/" + busy + "/resume"), 400, "BAD_REQUEST",
                 "Process cannot be resumed (not paused or failed)", "resume running");
}

TEST_F(ProcessRoutes, ResumingAFailedProcessClearsItsEnd) {
    auto id = insert("failed", "retry me", "transform", 10, "5 minutes");
    query_value(main_pool(), "UPDATE processes SET error = 'boom' WHERE process_id = $1::uuid", id);
    start();
    ASSERT_EQ(post("/api/processes/" + id + "/resume").status, 204);
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT concat_ws('|', status, error IS NULL, started_at IS NULL, stopped_at IS NULL, "
                    "enqueued_at > now() - interval '1 minute') FROM processes WHERE process_id = $1::uuid",
                    id),
        "queued|t|t|t|t");
    EXPECT_EQ(post("/api/processes/" + id + "/resume").status, 400)
        << "a second resume finds nothing to resume";
}

// Turns are keyed by session elsewhere; here a stop names one process, and
// the session's next turn under a new process runs on.
TEST_F(ProcessRoutes, StopImmediateStopsExactlyTheProcessNamed) {
    const std::string session = Uuid::new_v4().to_string();
    auto earlier = insert("done", "earlier turn", "conversation", 1, "1 minute", kDefaultUser, session);
    auto current = insert("running", "current turn", "conversation", 1, "", kDefaultUser, session);
    std::stop_source current_turn;
    auto registration =
        gate().running_turns().add(*Uuid::parse(current), *Uuid::parse(session), current_turn);
    start();

    ASSERT_EQ(post("/api/processes/" + earlier + "/stop-immediate").status, 204);
    EXPECT_FALSE(current_turn.stop_requested());
    EXPECT_EQ(row(current), "running|-|f");
    EXPECT_EQ(row(earlier), "done|-|t");

    ASSERT_EQ(post("/api/processes/" + current + "/stop-immediate").status, 204);
    EXPECT_TRUE(current_turn.stop_requested());
    EXPECT_EQ(row(current), "failed|Stopped immediately by user|t");
}

TEST_F(ProcessRoutes, SettingsAreReadMergedClampedAndAppliedToTheGate) {
    start();
    auto fresh = client().get("/api/processes/settings");
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.body, R"({"concurrency_limit":1,"priority_enabled":true,"history_ttl_minutes":30,)"
                          R"("default_row_concurrency":{"kind":"sequential"}})");

    struct Case {
        nlohmann::json change;
        nlohmann::json stored;  // the answer, which is the stored row
    };
    const auto sequential = nlohmann::json{{"kind", "sequential"}};
    const auto bounded = nlohmann::json{{"kind", "parallel_bounded"}, {"max", 4}};
    for (const auto& [change, stored] : std::vector<Case>{
             {nlohmann::json::object(),
              {{"concurrency_limit", 1},
               {"priority_enabled", true},
               {"history_ttl_minutes", 30},
               {"default_row_concurrency", sequential}}},
             {{{"concurrency_limit", 0}, {"history_ttl_minutes", -5}},
              {{"concurrency_limit", 1},
               {"priority_enabled", true},
               {"history_ttl_minutes", 1},
               {"default_row_concurrency", sequential}}},
             {{{"concurrency_limit", 2}, {"unknown", "ignored"}, {"default_row_concurrency", bounded}},
              {{"concurrency_limit", 2},
               {"priority_enabled", true},
               {"history_ttl_minutes", 1},
               {"default_row_concurrency", bounded}}},
             {{{"priority_enabled", false},
               {"concurrency_limit", nullptr},
               {"default_row_concurrency", nullptr}},
              {{"concurrency_limit", 2},
               {"priority_enabled", false},
               {"history_ttl_minutes", 1},
               {"default_row_concurrency", bounded}}},
         }) {
        auto answer = put_settings(change);
        ASSERT_EQ(answer.status, 200) << change.dump() << ": " << answer.body;
        EXPECT_EQ(answer.json(), stored) << change.dump();
    }
    EXPECT_EQ(gate().admissions(), 2) << "the stored limit governs the running gate";

    struct Refusal {
        nlohmann::json mode;
        std::string message_start;
    };
    for (const auto& [mode, message_start] : std::vector<Refusal>{
             {{{"kind", "parallel_bounded"}, {"max", 0}}, "ParallelBounded.max must be >= 1"},
             {{{"kind", "sometimes"}}, "Invalid default_row_concurrency: unknown variant `sometimes`"},
             {"sequential", "Invalid default_row_concurrency: "},
         }) {
        auto answer = put_settings({{"concurrency_limit", 5}, {"default_row_concurrency", mode}});
        EXPECT_EQ(answer.status, 400) << mode.dump();
        EXPECT_TRUE(std::string(answer.json()["error"]["message"]).starts_with(message_start)) << answer.body;
    }
    EXPECT_EQ(client().get("/api/processes/settings").json()["concurrency_limit"], 2)
        << "a refusal stores nothing";
    EXPECT_EQ(gate().admissions(), 2);
}

TEST_F(ProcessRoutes, OnlyAnAdminChangesTheSettingsInsideAnOrganisation) {
    const std::string org = Uuid::new_v4().to_string();
    support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org.c_str());
    start();
    struct Case {
        const char* role;
        int status;
    };
    for (auto [role, status] :
         std::initializer_list<Case>{{"editor", 403}, {"viewer", 403}, {"admin", 200}, {"owner", 200}}) {
        support::ScopedEnv org_role("ORVEL_ORG_ROLE", role);
        auto answer = put_settings({{"priority_enabled", false}});
        EXPECT_EQ(answer.status, status) << role << ": " << answer.body;
        if (std::string_view(role) == "editor")
            expect_error(answer, 403, "FORBIDDEN", routes::processes::kSettingsRoleRequired, role);
        EXPECT_EQ(client().get("/api/processes/settings").status, 200) << role << " reads the settings";
    }
}

}  // namespace
