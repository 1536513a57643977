// The entity-type routes over HTTP: creation, the list with counts and the
// read of one type, with their refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/log_capture.hpp"

namespace app_test {
namespace {

using nlohmann::json;
using support::HeaderList;

constexpr std::string_view kRoute = "/api/orchestration/entity-types";

class EntityTypeRoutes : public AppTest {
protected:
    support::HttpResponse create(const json& body, HeaderList headers = {}) {
        return client().send_json("POST", kRoute, body, std::move(headers));
    }

    std::string count_types() { return query_value(main_pool(), "SELECT count(*) FROM custom_entity_types"); }
};

const json kProjectFields = json::array({
    {{"name", "Title"}, {"field_type", "text"}, {"required", true}},
    {{"name", "Budget"}, {"field_type", "currency"}, {"required", false}},
});

TEST_F(EntityTypeRoutes, ACreatedTypeReadsBackAndListsWithItsRowCount) {
    start();
    auto empty = client().get(kRoute);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), json({{"data", json::array()}}));

    auto created = create({{"name", "Projects"}, {"field_definitions", kProjectFields}});
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.header("content-type"), "application/json");

    // All seventeen keys, always, in the record's order.
    auto body = nlohmann::ordered_json::parse(created.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "entity_type_id", "user_id", "name", "description", "field_definitions", "group_id",
                        "mcp_prompt_entity_template", "mcp_prompt_row_template", "mcp_response_fields",
                        "default_view_mode", "table_name", "match_key_fields", "primary_geo_field",
                        "validity_window", "created_at", "updated_at", "row_count"}));
    auto type = created.json();
    EXPECT_EQ(type["user_id"], kDefaultUser);
    EXPECT_EQ(type["name"], "Projects");
    EXPECT_EQ(type["description"], nullptr);
    EXPECT_EQ(type["field_definitions"], kProjectFields);
    EXPECT_EQ(type["group_id"], nullptr);
    EXPECT_EQ(type["validity_window"], nullptr);
    EXPECT_EQ(type["row_count"], 0);
    std::string id = type["entity_type_id"];
    std::string table = type["table_name"];
    EXPECT_EQ(table, "et_" + id.substr(0, 8));
    EXPECT_TRUE(std::string(type["created_at"]).ends_with("Z")) << type["created_at"];

    auto read = client().get(std::string(kRoute) + "/" + id);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, created.body);

    // Rows count in the list only; the one-type read keeps 0.
    for (int index = 0; index < 2; ++index)
        query_value(main_pool(),
                    "INSERT INTO " + table + " (user_id, title) VALUES ($1::uuid, 'p') RETURNING 1",
                    kDefaultUser);
    auto listed = client().get(kRoute);
    ASSERT_EQ(listed.status, 200);
    auto data = listed.json()["data"];
    ASSERT_EQ(data.size(), 1u) << listed.body;
    auto expected = type;
    expected["row_count"] = 2;
    EXPECT_EQ(data[0], expected);
    EXPECT_EQ(client().get(std::string(kRoute) + "/" + id).json()["row_count"], 0);
}

TEST_F(EntityTypeRoutes, UnknownAndOthersTypesAreNotFound) {
    std::string stranger = query_value(main_pool(),
                                       "INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                       "RETURNING user_id");
    std::string theirs =
        query_value(main_pool(),
                    "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Theirs') "
                    "RETURNING entity_type_id",
                    stranger);
    start();
    for (const auto& id : {theirs, Uuid::new_v4().to_string()})
        expect_error(client().get(std::string(kRoute) + "/" + id), 404, "NOT_FOUND", "not found", id);
    EXPECT_EQ(client().get(kRoute).json(), json({{"data", json::array()}}));

    auto malformed = client().get(std::string(kRoute) + "/abc");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with("Invalid URL: ")) << malformed.body;
}

TEST_F(EntityTypeRoutes, RefusedBodiesStoreNothing) {
    start();
    struct Case {
        const char* label;
        std::string body;
        const char* content_type;
        int status;
        std::string_view start;  // of the plain-text refusal; empty for the coded JSON error
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"name\": ", "application/json", 400, "Failed to parse the request body as JSON"},
        {"no name", R"({"field_definitions": []})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"no field definitions", R"({"name": "x"})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"a name that is no text", R"({"name": 5, "field_definitions": []})", "application/json", 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"not declared JSON", R"({"name": "x", "field_definitions": []})", "text/plain", 415,
         "Expected request with `Content-Type: application/json`"},
        {"definitions that are no list", R"({"name": "x", "field_definitions": {"name": "Title"}})",
         "application/json", 400, ""},
        {"a field without a name",
         R"({"name": "x", "field_definitions": [{"name": "", "field_type": "text", "required": false}]})",
         "application/json", 400, ""},
    };
    for (const auto& test : cases) {
        auto response = client().request("POST", kRoute, test.body, {{"content-type", test.content_type}});
        EXPECT_EQ(response.status, test.status) << test.label << ": " << response.body;
        if (test.start.empty()) {
            auto error = response.json()["error"];
            EXPECT_EQ(error["code"], "BAD_REQUEST") << test.label << ": " << response.body;
            EXPECT_TRUE(std::string(error.value("message", "")).starts_with("Invalid field_definitions: "))
                << test.label << ": " << response.body;
        } else {
            EXPECT_TRUE(response.body.starts_with(test.start)) << test.label << ": " << response.body;
        }
    }
    EXPECT_EQ(count_types(), "0");
}

TEST_F(EntityTypeRoutes, ACreatedReferenceFieldGetsItsRelationshipAndAFailedSyncIsLogged) {
    start();
    auto clients = create({{"name", "Clients"}, {"field_definitions", kProjectFields}});
    ASSERT_EQ(clients.status, 201) << clients.body;
    std::string client_type = clients.json()["entity_type_id"];
    auto owner = [&](const char* cardinality) {
        return json::array({{{"name", "Owner"},
                             {"field_type", "text"},
                             {"required", false},
                             {"reference_entity_type_id", client_type},
                             {"reference_cardinality", cardinality}}});
    };
    auto relationship_of = [&](const std::string& type) {
        return query_value(main_pool(),
                           "SELECT concat_ws(' ', name, target_entity_type_id, relationship_type, parent_side, "
                           "origin) FROM custom_entity_relationships WHERE source_entity_type_id = $1::uuid",
                           type);
    };

    auto projects = create({{"name", "Projects"}, {"field_definitions", owner("one_to_many")}});
    ASSERT_EQ(projects.status, 201) << projects.body;
    EXPECT_EQ(relationship_of(projects.json()["entity_type_id"]),
              "Owner " + client_type + " one_to_many target field");

    // A cardinality the relationship table refuses: the type stands, the
    // failure reaches the log.
    support::LogCapture log;
    auto odd = create({{"name", "Odd"}, {"field_definitions", owner("several")}});
    ASSERT_EQ(odd.status, 201) << odd.body;
    std::string odd_type = odd.json()["entity_type_id"];
    EXPECT_EQ(relationship_of(odd_type), "");
    EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::routes::orchestration",
                             "sync_relationships_from_fields failed for entity_type " + odd_type + " after create"))
        << log.dump();
}

TEST_F(EntityTypeRoutes, AViewerReadsButCannotCreate) {
    start();
    support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
    expect_read_only_refusal(create({{"name", "Projects"}, {"field_definitions", kProjectFields}}),
                             "viewer POST");
    EXPECT_EQ(client().get(kRoute).status, 200);
    EXPECT_EQ(count_types(), "0");
}

}  // namespace
}  // namespace app_test
