// Saved views and row bookmarks over HTTP: one default per context (also
// when two requests race), bookmarks on rows of both storages that leave
// with their row, and everything refused that is not the caller's.

#include <gtest/gtest.h>

#include <barrier>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "entities/entity_type_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kViews = "/api/orchestration/views";
constexpr std::string_view kBookmarks = "/api/orchestration/bookmarks";
constexpr const char* kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";
const json kFields = json::array({support::field("title", "text")});

class SavedViews : public AppTest {
protected:
    std::string native_type(std::string_view user = kDefaultUser) {
        query_value(main_pool(),
                    "INSERT INTO users (user_id) VALUES ($1::uuid) ON CONFLICT DO NOTHING RETURNING 1", user);
        auto created = services::entity_type_service::create_entity_type(
            main_pool(), services::entity_type_service::UserId(uuid(user)),
            models::CreateEntityTypeRequest{"Task", std::nullopt, kFields}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id.to_string() : std::string();
    }
    std::string legacy_type() {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                           "VALUES ($1::uuid, 'Legacy', $2::jsonb) RETURNING entity_type_id",
                           kDefaultUser, kFields.dump());
    }
    std::string create_row(const std::string& type, const std::string& title) {
        auto response = client().send_json("POST", "/api/orchestration/entity-types/" + type + "/rows",
                                           {{"data", {{"title", title}}}});
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json().value("row_id", "");
    }

    json create_view(const json& body) {
        auto response = client().send_json("POST", kViews, body);
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json();
    }
    json list(const std::string& context) {
        auto response = client().get(std::string(kViews) + "?context_key=" + context);
        EXPECT_EQ(response.status, 200) << response.body;
        return response.json()["data"];
    }
    std::string view_path(const json& view) const {
        return std::string(kViews) + "/" + view["view_id"].get<std::string>();
    }
    std::string defaults_of(const std::string& context) {
        return query_value(main_pool(),
                           "SELECT count(*) FROM saved_views WHERE context_key = $1 AND is_default", context);
    }

    support::HttpResponse put_bookmark(const json& body) {
        return client().send_json("PUT", kBookmarks, body);
    }
    json get_bookmark(const std::string& query) {
        auto response = client().get(std::string(kBookmarks) + "?" + query);
        EXPECT_EQ(response.status, 200) << response.body;
        return response.json();
    }
};

TEST_F(SavedViews, OneDefaultPerContextAsViewsAreCreatedChangedAndDeleted) {
    start();
    auto first = create_view({{"context_key", "entity-a"},
                              {"name", "Zeta"},
                              {"config", {{"viewMode", "board"}}},
                              {"is_default", true}});
    std::vector<std::string> keys;
    auto ordered = nlohmann::ordered_json::parse(client().get(view_path(first)).body);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"view_id", "user_id", "context_key", "name", "config",
                                              "is_default", "created_at", "updated_at"}));

    // A second default takes the mark from the first, which gets a new updated_at.
    auto second = create_view(
        {{"context_key", "entity-a"}, {"name", "Alpha"}, {"config", nullptr}, {"is_default", true}});
    EXPECT_EQ(second["config"], nullptr);
    auto first_now = client().get(view_path(first)).json();
    EXPECT_FALSE(first_now["is_default"]);
    EXPECT_NE(first_now["updated_at"], first["updated_at"]);
    // Neither a plain view nor another context's default touches it.
    auto plain = create_view({{"context_key", "entity-a"}, {"name", "Beta"}, {"config", json::array()}});
    EXPECT_FALSE(plain["is_default"]);
    create_view(
        {{"context_key", "entity-b"}, {"name", "Other"}, {"config", json::object()}, {"is_default", true}});
    EXPECT_EQ(defaults_of("entity-a"), "1");

    auto listed = list("entity-a");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["view_id"], second["view_id"]);
    EXPECT_EQ(listed[1]["name"], "Beta");
    EXPECT_EQ(listed[2]["name"], "Zeta");

    // PATCH true moves the default back; null config and absent keys keep theirs.
    auto patched = client().send_json("PATCH", view_path(first), {{"is_default", true}, {"config", nullptr}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_TRUE(patched.json()["is_default"]);
    EXPECT_EQ(patched.json()["config"], first["config"]);
    EXPECT_EQ(patched.json()["name"], "Zeta");
    EXPECT_FALSE(client().get(view_path(second)).json()["is_default"]);
    EXPECT_EQ(defaults_of("entity-a"), "1");

    // PATCH false leaves the context without a default; nothing is promoted.
    ASSERT_EQ(client().send_json("PATCH", view_path(first), {{"is_default", false}}).status, 200);
    EXPECT_EQ(defaults_of("entity-a"), "0");

    EXPECT_EQ(client().request("DELETE", view_path(plain)).status, 204);
    expect_error(client().request("DELETE", view_path(plain)), 404, "NOT_FOUND", "not found",
                 "deleted twice");
    EXPECT_EQ(list("entity-a").size(), 2u);
    EXPECT_EQ(list("entity-c"), json::array());
}

TEST_F(SavedViews, TwoRequestsMakingDefaultsAtOnceLeaveOne) {
    start();
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::string context = "race-" + std::to_string(round);
        auto existing = create_view({{"context_key", context}, {"name", "old"}, {"config", json::object()}});
        std::barrier start_line(3);
        std::vector<int> statuses(3);
        std::vector<std::thread> writers;
        for (int writer = 0; writer < 2; ++writer)
            writers.emplace_back([&, writer] {
                start_line.arrive_and_wait();
                statuses[writer] = client()
                                       .send_json("POST", kViews,
                                                  {{"context_key", context},
                                                   {"name", "new " + std::to_string(writer)},
                                                   {"config", json::object()},
                                                   {"is_default", true}})
                                       .status;
            });
        writers.emplace_back([&] {
            start_line.arrive_and_wait();
            statuses[2] = client().send_json("PATCH", view_path(existing), {{"is_default", true}}).status;
        });
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(statuses, (std::vector<int>{201, 201, 200})) << "round " << round;
        EXPECT_EQ(defaults_of(context), "1") << "round " << round;
    }
}

TEST_F(SavedViews, ViewsOfOthersAreNotFoundAndTouchNothing) {
    auto foreign_type = native_type(kStranger);
    start();
    auto mine = create_view(
        {{"context_key", "shared"}, {"name", "Mine"}, {"config", json::object()}, {"is_default", true}});
    json theirs;
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        theirs = create_view({{"context_key", "shared"},
                              {"name", "Theirs"},
                              {"config", json::object()},
                              {"is_default", true}});
        EXPECT_EQ(list("shared").size(), 1u);
    }
    for (auto [method, body] : std::vector<std::pair<std::string, json>>{{"GET", json()},
                                                                         {"PATCH", {{"is_default", true}}},
                                                                         {"PATCH", {{"name", "x"}}},
                                                                         {"DELETE", json()}}) {
        auto response = body.is_null() ? client().request(method, view_path(theirs))
                                       : client().send_json(method, view_path(theirs), body);
        expect_error(response, 404, "NOT_FOUND", "not found", method + " " + body.dump());
    }
    EXPECT_TRUE(client().get(view_path(mine)).json()["is_default"]);
    EXPECT_EQ(defaults_of("shared"), "2");  // one per user

    // A context naming another user's entity type takes no view.
    for (const auto& context : {"entity-" + foreign_type, "entity_type:" + foreign_type})
        expect_error(
            client().send_json("POST", kViews, {{"context_key", context}, {"name", "x"}, {"config", 1}}), 404,
            "NOT_FOUND", "not found", context);
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM saved_views"), "2");
}

TEST_F(SavedViews, BodiesAndQueriesThatDoNotReadAreRefusedBeforeAnyStatement) {
    start();
    struct Case {
        std::string method;
        std::string target;
        std::optional<json> body;
        int status;
        std::string text_start;
    };
    const std::string some_view = std::string(kViews) + "/" + std::string(kStranger);
    for (const auto& [method, target, body, status, text_start] : std::vector<Case>{
             {"GET", std::string(kViews), std::nullopt, 400,
              "Failed to deserialize query string: missing field `context_key`"},
             {"POST", std::string(kViews), json{{"name", "x"}, {"config", 1}}, 422,
              "Failed to deserialize the JSON body"},
             {"POST", std::string(kViews), json{{"context_key", "c"}, {"name", "x"}}, 422,
              "Failed to deserialize the JSON body"},
             {"PATCH", std::string(kViews) + "/not-a-uuid", json::object(), 400, "Invalid URL: "},
             {"GET", std::string(kBookmarks) + "?view_id=" + kStranger, std::nullopt, 400,
              "Failed to deserialize query string: missing field `context_key`"},
             {"GET", std::string(kBookmarks) + "?context_key=c&view_id=nope", std::nullopt, 400,
              "Failed to deserialize query string: view_id"},
             {"DELETE",
              std::string(kBookmarks) + "?context_key=c&view_id=" + kStranger + "&view_id=" + kStranger,
              std::nullopt, 400, "Failed to deserialize query string: duplicate field `view_id`"},
             {"PUT", std::string(kBookmarks), json{{"context_key", "c"}}, 422,
              "Failed to deserialize the JSON body"},
         }) {
        auto response = body ? client().send_json(method, target, *body) : client().request(method, target);
        EXPECT_EQ(response.status, status) << method << " " << target << ": " << response.body;
        EXPECT_TRUE(response.body.starts_with(text_start))
            << method << " " << target << ": " << response.body;
    }
    EXPECT_EQ(client().get(std::string(kBookmarks) + "?context_key=c&other=1").body, "null");
}

TEST_F(SavedViews, BookmarksWorkOnBothStoragesAndLeaveWithTheirRowOrView) {
    const std::vector<std::pair<std::string, std::string>> types = {{"native", native_type()},
                                                                    {"legacy", legacy_type()}};
    start();
    for (const auto& [label, type] : types) {
        SCOPED_TRACE(label);
        const std::string context = "entity-" + type;
        const std::string by_context = "context_key=" + context;
        auto first_row = create_row(type, "one");
        auto second_row = create_row(type, "two");
        auto view = create_view({{"context_key", context}, {"name", "v"}, {"config", json::object()}});
        const std::string by_view = by_context + "&view_id=" + view["view_id"].get<std::string>();
        EXPECT_EQ(get_bookmark(by_context), nullptr);

        auto first = put_bookmark({{"context_key", context}, {"row_id", first_row}});
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(first.json()["view_id"], nullptr);
        EXPECT_EQ(get_bookmark(by_context), first.json());
        EXPECT_EQ(get_bookmark(by_view), nullptr);

        // Replacing gives a new bookmark; the view's bookmark is a separate one.
        auto replaced =
            put_bookmark({{"context_key", context}, {"row_id", second_row}, {"view_id", nullptr}});
        ASSERT_EQ(replaced.status, 200) << replaced.body;
        EXPECT_NE(replaced.json()["bookmark_id"], first.json()["bookmark_id"]);
        auto on_view =
            put_bookmark({{"context_key", context}, {"row_id", first_row}, {"view_id", view["view_id"]}});
        ASSERT_EQ(on_view.status, 200) << on_view.body;
        EXPECT_EQ(get_bookmark(by_context)["row_id"], second_row);
        EXPECT_EQ(get_bookmark(by_view)["row_id"], first_row);

        // Deleting the second row takes the context's bookmark only.
        ASSERT_EQ(client().request("DELETE", "/api/orchestration/rows/" + second_row).status, 204);
        EXPECT_EQ(get_bookmark(by_context), nullptr);
        EXPECT_EQ(get_bookmark(by_view)["row_id"], first_row);
        // Deleting the view takes its bookmark.
        ASSERT_EQ(client().request("DELETE", view_path(view)).status, 204);
        EXPECT_EQ(get_bookmark(by_view), nullptr);

        ASSERT_EQ(put_bookmark({{"context_key", context}, {"row_id", first_row}}).status, 200);
        EXPECT_EQ(client().request("DELETE", std::string(kBookmarks) + "?" + by_context).status, 204);
        EXPECT_EQ(client().request("DELETE", std::string(kBookmarks) + "?" + by_context).status, 204);
        EXPECT_EQ(get_bookmark(by_context), nullptr);
    }

    // A native type's removal takes the bookmarks of its rows along.
    const auto& native = types[0].second;
    auto row = create_row(native, "kept");
    ASSERT_EQ(put_bookmark({{"context_key", "elsewhere"}, {"row_id", row}}).status, 200);
    ASSERT_EQ(client().request("DELETE", "/api/orchestration/entity-types/" + native).status, 204);
    EXPECT_EQ(get_bookmark("context_key=elsewhere"), nullptr);
}

TEST_F(SavedViews, BookmarksOnlyAnchorToTheCallersOwnRowsAndViews) {
    auto mine = native_type();
    auto other_mine = native_type();
    auto theirs = native_type(kStranger);
    start();
    auto my_row = create_row(mine, "mine");
    auto my_other_row = create_row(other_mine, "other");
    std::string their_row;
    json their_view;
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        their_row = create_row(theirs, "theirs");
        their_view =
            create_view({{"context_key", "entity-" + theirs}, {"name", "t"}, {"config", json::object()}});
    }
    const std::string context = "entity-" + mine;
    auto kept = put_bookmark({{"context_key", context}, {"row_id", my_row}});
    ASSERT_EQ(kept.status, 200) << kept.body;

    struct Case {
        std::string label;
        json body;
    };
    for (const auto& [label, body] : std::vector<Case>{
             {"another user's row", {{"context_key", context}, {"row_id", their_row}}},
             {"no such row", {{"context_key", context}, {"row_id", kStranger}}},
             {"a row of another type than the context's",
              {{"context_key", context}, {"row_id", my_other_row}}},
             {"another user's view",
              {{"context_key", context}, {"row_id", my_row}, {"view_id", their_view["view_id"]}}},
             {"another user's type as context", {{"context_key", "entity-" + theirs}, {"row_id", my_row}}},
         }) {
        expect_error(put_bookmark(body), 404, "NOT_FOUND", "not found", label);
    }
    EXPECT_EQ(get_bookmark("context_key=" + context), kept.json());
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM view_row_bookmarks"), "1");
}

}  // namespace
}  // namespace app_test
