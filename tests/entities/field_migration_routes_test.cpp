// POST /api/orchestration/entity-types/{id}/migrate-field over HTTP: the
// answer's shape and the refusals of the body and the path.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

class FieldMigrationRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        type_ = query_value(
            main_pool(),
            "INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1::uuid, "
            "'Legacy', '[{\"name\":\"Code\",\"field_type\":\"text\",\"required\":false}]') "
            "RETURNING entity_type_id",
            kDefaultUser);
        row_ = query_value(main_pool(),
                           "INSERT INTO custom_entity_rows (entity_type_id, user_id, data) "
                           "VALUES ($1::uuid, $2::uuid, '{\"Code\": 42}') RETURNING row_id",
                           type_, kDefaultUser);
        start();
    }

    support::HttpResponse migrate(const std::string& type, const std::string& body) {
        return client().request("POST", "/api/orchestration/entity-types/" + type + "/migrate-field", body,
                                {{"content-type", "application/json"}});
    }

    json stored_code() {
        return json::parse(query_value(
            main_pool(), "SELECT data -> 'Code' FROM custom_entity_rows WHERE row_id = $1::uuid", row_));
    }

    std::string type_;
    std::string row_;
};

TEST_F(FieldMigrationRoutes, AnswersTheCountsAndTheType) {
    auto answer =
        migrate(type_, R"({"field_name": "Code", "transform": "template", "transform_param": "ID-{value}"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto body = nlohmann::ordered_json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rows_updated", "errors", "entity_type"}));
    EXPECT_EQ(body["rows_updated"], 1);
    EXPECT_EQ(body["errors"], 0);
    EXPECT_EQ(body["entity_type"]["entity_type_id"], type_);
    EXPECT_EQ(stored_code(), "ID-42");

    // The parameter's key is singular; the plural is an unknown key, ignored.
    auto plural =
        migrate(type_, R"({"field_name": "Code", "transform": "template", "transform_params": "x"})");
    ASSERT_EQ(plural.status, 200) << plural.body;
    EXPECT_EQ(stored_code(), "ID-42");
}

TEST_F(FieldMigrationRoutes, RefusesBadBodiesUnknownFieldsAndOthersTypes) {
    for (const auto& [body, status] :
         std::vector<std::pair<std::string, int>>{{R"({"field_name": "Code", "transform": "shout"})", 422},
                                                  {R"({"transform": "clear"})", 422},
                                                  {R"({"field_name": 5, "transform": "clear"})", 422},
                                                  {R"({"field_name": "Code", "transform": "clear")", 400}}) {
        EXPECT_EQ(migrate(type_, body).status, status) << body;
    }
    expect_error(migrate(type_, R"({"field_name": "code", "transform": "clear"})"), 400, "BAD_REQUEST",
                 "Field 'code' not found in entity type", "field name in another case");
    expect_error(migrate(Uuid::new_v4().to_string(), R"({"field_name": "Code", "transform": "clear"})"), 404,
                 "NOT_FOUND", "not found", "unknown type");
    EXPECT_EQ(stored_code(), 42) << "nothing refused changed the row";
}

}  // namespace
}  // namespace app_test
