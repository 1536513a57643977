// Named aggregates and view settings over HTTP against the real server:
// another user's type or aggregate answers 404 on every route, a taken name
// answers 400 on creation and on rename alike, and the values endpoint
// computes the reducers of the caller's view settings.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "entities/entity_type_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

const json kFields = json::parse(R"([
    {"name": "amount", "field_type": "integer", "required": false}
])");

class AggregateRoutes : public AppTest {
protected:
    std::string make_type(const Uuid& owner) {
        auto created = services::entity_type_service::create_entity_type(
            main_pool(), UserId(owner), models::CreateEntityTypeRequest{"Deal", std::nullopt, kFields},
            std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id.to_string() : std::string();
    }

    Uuid other_user() {
        return uuid(query_value(main_pool(),
                                "INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                "RETURNING user_id"));
    }

    static std::string type_path(const std::string& type, std::string_view tail) {
        return "/api/orchestration/entity-types/" + type + std::string(tail);
    }
    static std::string aggregate_path(const std::string& id) { return "/api/orchestration/aggregates/" + id; }
};

TEST_F(AggregateRoutes, AnotherUsersTypeAndAggregatesAreNotFound) {
    auto stranger = other_user();
    auto foreign_type = make_type(stranger);
    auto foreign_aggregate = query_value(main_pool(),
                                         "INSERT INTO entity_type_aggregates (user_id, entity_type_id, name) "
                                         "VALUES ($1::uuid, $2::uuid, 'theirs') "
                                         "RETURNING aggregate_id",
                                         stranger.to_string(), foreign_type);
    start();

    struct Case {
        const char* method;
        std::string path;
        json body;
    };
    for (const auto& [method, path, body] : std::initializer_list<Case>{
             {"GET", type_path(foreign_type, "/aggregates"), nullptr},
             {"POST", type_path(foreign_type, "/aggregates"), {{"name", "mine"}}},
             {"GET", type_path(foreign_type, "/aggregate-values"), nullptr},
             {"GET", type_path(foreign_type, "/view-settings"), nullptr},
             {"PATCH", type_path(foreign_type, "/view-settings"), {{"column_reducers", json::object()}}},
             {"PATCH", aggregate_path(foreign_aggregate), {{"name", "taken_over"}}},
             {"DELETE", aggregate_path(foreign_aggregate), nullptr},
             {"GET", type_path("00000000-0000-0000-0000-000000000001", "/aggregates"), nullptr},
         }) {
        auto response =
            body.is_null() ? client().request(method, path) : client().send_json(method, path, body);
        expect_error(response, 404, "NOT_FOUND", "not found", std::string(method) + " " + path);
    }
    EXPECT_EQ(
        query_value(main_pool(), "SELECT name FROM entity_type_aggregates WHERE aggregate_id = $1::uuid",
                    foreign_aggregate),
        "theirs");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM entity_type_view_settings"), "0");
}

TEST_F(AggregateRoutes, ATakenNameIsRefusedOnCreateAndRename) {
    auto type = make_type(uuid(kDefaultUser));
    // Another user's aggregate of the same name takes nothing from the caller.
    auto stranger = other_user();
    query_value(
        main_pool(),
        "INSERT INTO entity_type_aggregates (user_id, entity_type_id, name) VALUES ($1::uuid, $2::uuid, "
        "'total') RETURNING aggregate_id",
        stranger.to_string(), type);
    start();

    auto created = client().send_json("POST", type_path(type, "/aggregates"), {{"name", "total"}});
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_FALSE(created.json().contains("filter_expr"));
    expect_error(client().send_json("POST", type_path(type, "/aggregates"), {{"name", "total"}}), 400,
                 "BAD_REQUEST", "aggregate name 'total' already exists", "second create");

    auto second = client().send_json("POST", type_path(type, "/aggregates"),
                                     {{"name", "open"}, {"filter_expr", {{"type", "group"}}}});
    ASSERT_EQ(second.status, 201) << second.body;
    const std::string second_id = second.json()["aggregate_id"];
    expect_error(client().send_json("PATCH", aggregate_path(second_id), {{"name", "total"}}), 400,
                 "BAD_REQUEST", "aggregate name 'total' already exists", "rename onto a taken name");
    expect_error(client().send_json("POST", type_path(type, "/aggregates"), {{"name", "1st"}}), 400,
                 "BAD_REQUEST", "aggregate name must not start with a digit", "name rule");

    auto cleared = client().send_json("PATCH", aggregate_path(second_id), {{"filter_expr", nullptr}});
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.json()["name"], "open");
    EXPECT_FALSE(cleared.json().contains("filter_expr"));

    auto listed = client().get(type_path(type, "/aggregates")).json()["data"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "total");
    EXPECT_EQ(client().request("DELETE", aggregate_path(second_id)).status, 204);
    expect_error(client().request("DELETE", aggregate_path(second_id)), 404, "NOT_FOUND", "not found",
                 "second delete");
}

TEST_F(AggregateRoutes, ValuesFollowTheCallersViewSettings) {
    auto type = make_type(uuid(kDefaultUser));
    start();
    for (int amount : {4, 6, 20}) {
        auto row = client().send_json("POST", type_path(type, "/rows"), {{"data", {{"amount", amount}}}});
        ASSERT_EQ(row.status, 201) << row.body;
    }
    auto settings = client().get(type_path(type, "/view-settings"));
    ASSERT_EQ(settings.status, 200) << settings.body;
    EXPECT_EQ(settings.json()["column_reducers"], json::object());

    expect_error(client().send_json("PATCH", type_path(type, "/view-settings"),
                                    {{"column_reducers", {{"b", 1}, {"a", {2}}}}}),
                 400, "BAD_REQUEST", "column_reducers['a'] entries must be strings", "bad shape");
    auto stored = client().send_json("PATCH", type_path(type, "/view-settings"),
                                     {{"column_reducers", {{"amount", {"sum", "median"}}}}});
    ASSERT_EQ(stored.status, 200) << stored.body;

    auto small = client().send_json(
        "POST", type_path(type, "/aggregates"),
        {{"name", "small"},
         {"filter_expr",
          {{"type", "condition"}, {"field", "amount"}, {"operator", "less_than"}, {"value", 10}}}});
    ASSERT_EQ(small.status, 201) << small.body;

    auto values = client().get(type_path(type, "/aggregate-values"));
    ASSERT_EQ(values.status, 200) << values.body;
    auto body = values.json();
    EXPECT_EQ(body["row_count"], 3);
    ASSERT_EQ(body["results"].size(), 2u);
    EXPECT_EQ(body["results"][0]["aggregate_id"], nullptr);
    EXPECT_EQ(body["results"][0]["filter"], nullptr);
    EXPECT_EQ(body["results"][0]["by_column"], json::parse(R"({"amount": {"sum": 30.0, "median": 6.0}})"));
    EXPECT_EQ(body["results"][1]["name"], "small");
    EXPECT_EQ(body["results"][1]["matched_rows"], 2);
    EXPECT_EQ(body["results"][1]["by_column"], json::parse(R"({"amount": {"sum": 10.0, "median": 5.0}})"));
}

}  // namespace
}  // namespace app_test
