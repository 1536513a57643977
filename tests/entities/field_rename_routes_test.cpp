// POST /api/orchestration/entity-types/{id}/rename-field over HTTP against
// the real server: the stored values follow the new name, and refusals leave
// the type and its rows as they were.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "entities/entity_type_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

const json kFields = json::parse(R"([
    {"name": "title", "field_type": "text", "required": false},
    {"name": "price", "field_type": "number", "required": false}
])");

class FieldRenameRoutes : public AppTest {
protected:
    std::string make_type(const Uuid& owner) {
        auto created = services::entity_type_service::create_entity_type(
            main_pool(), UserId(owner), models::CreateEntityTypeRequest{"Product", std::nullopt, kFields},
            std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id.to_string() : std::string();
    }

    support::HttpResponse rename(const std::string& type, const json& body) {
        return client().request("POST", "/api/orchestration/entity-types/" + type + "/rename-field", body.dump(),
                                {{"content-type", "application/json"}});
    }

    json rows(const std::string& type) {
        auto answer = client().request("GET", "/api/orchestration/entity-types/" + type + "/rows");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json()["data"];
    }

    static json field_names(const json& type) {
        json names = json::array();
        for (const auto& field : type["field_definitions"]) names.push_back(field["name"]);
        return names;
    }
};

TEST_F(FieldRenameRoutes, RenameKeepsTheStoredValuesUnderTheNewName) {
    start();
    auto type = make_type(uuid(kDefaultUser));
    auto created = client().request("POST", "/api/orchestration/entity-types/" + type + "/rows",
                                    R"({"data": {"title": "Lamp", "price": 12.5}})",
                                    {{"content-type", "application/json"}});
    ASSERT_EQ(created.status, 201) << created.body;

    auto answer = rename(type, {{"old_name", "price"}, {"new_name", "cost"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["entity_type_id"], type);
    EXPECT_EQ(field_names(answer.json()), json::parse(R"(["title", "cost"])"));

    auto stored = rows(type);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["data"]["cost"], 12.5);
    EXPECT_EQ(stored[0]["data"]["title"], "Lamp");
    EXPECT_FALSE(stored[0]["data"].contains("price"));
}

TEST_F(FieldRenameRoutes, RefusalsChangeNothing) {
    auto stranger = uuid(query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id"));
    start();
    auto type = make_type(uuid(kDefaultUser));
    auto theirs = make_type(stranger);
    auto created = client().request("POST", "/api/orchestration/entity-types/" + type + "/rows",
                                    R"({"data": {"title": "Lamp", "price": 3}})",
                                    {{"content-type", "application/json"}});
    ASSERT_EQ(created.status, 201) << created.body;

    struct Case {
        const char* what;
        std::string type;
        json body;
        int status;
        const char* code;
        const char* message;
    };
    auto names = [](const char* old_name, const char* new_name) {
        return json{{"old_name", old_name}, {"new_name", new_name}};
    };
    for (const auto& [what, on, body, status, code, message] : std::vector<Case>{
             {"unknown field", type, names("weight", "mass"), 400, "BAD_REQUEST",
              "field 'weight' not found on this entity type"},
             {"taken name", type, names("price", "Title"), 400, "BAD_REQUEST",
              "field 'Title' already exists on this entity type (collides with 'title')"},
             {"blank name", type, names("price", "  "), 400, "BAD_REQUEST", "the new field name must not be empty"},
             {"another user's type", theirs, names("price", "cost"), 404, "NOT_FOUND", "not found"},
         }) {
        expect_error(rename(on, body), status, code, message, what);
    }
    EXPECT_EQ(rename(type, json{{"old_name", "price"}}).status, 422) << "new_name missing";

    auto stored = rows(type);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["data"]["price"], 3);
    auto unchanged = client().request("GET", "/api/orchestration/entity-types/" + theirs);
    EXPECT_EQ(unchanged.status, 404);
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT field_definitions -> 1 ->> 'name' FROM custom_entity_types "
                          "WHERE entity_type_id = $1::uuid",
                          theirs),
              "price");
}

}  // namespace
}  // namespace app_test
