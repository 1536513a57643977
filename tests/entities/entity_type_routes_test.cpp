// The entity-type routes over HTTP: creation, the list with counts and the
// read of one type, with their refusals.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <barrier>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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

TEST_F(EntityTypeRoutes, CreationRefusesBlankNamesNulsAndMoreFieldsThanATableHolds) {
    start();
    const std::string nul("a\0b", 3);
    auto text_field = [](const std::string& name, json extra = json::object()) {
        return support::field(name, "text", std::move(extra));
    };
    json too_many = json::array();
    for (int index = 0; index < 1700; ++index) too_many.push_back(text_field("f" + std::to_string(index)));
    const std::string nul_refused = " contains a NUL character, which cannot be stored";
    struct Case {
        const char* label;
        json body;
        std::string message;
    };
    for (const auto& test : std::vector<Case>{
             {"an empty name",
              {{"name", ""}, {"field_definitions", json::array()}},
              "An entity type's name must not be empty or blank"},
             {"a blank name",
              {{"name", " \t\u00a0"}, {"field_definitions", json::array()}},
              "An entity type's name must not be empty or blank"},
             {"a NUL in the name",
              {{"name", nul}, {"field_definitions", json::array()}},
              "Field 'name'" + nul_refused},
             {"a NUL in the description",
              {{"name", "x"}, {"description", nul}, {"field_definitions", json::array()}},
              "Field 'description'" + nul_refused},
             {"a NUL in a field name",
              {{"name", "x"}, {"field_definitions", json::array({text_field("ok"), text_field(nul)})}},
              "Field 'field_definitions[1].name'" + nul_refused},
             {"a NUL in an option",
              {{"name", "x"},
               {"field_definitions",
                json::array({support::field("state", "select", {{"options", json::array({"open", nul})}})})}},
              "Field 'field_definitions[0].options[1]'" + nul_refused},
             {"more fields than columns",
              {{"name", "x"}, {"field_definitions", too_many}},
              "Invalid field_definitions: 1700 fields need a column each, and a table holds at most 1593"},
         }) {
        expect_error(create(test.body), 400, "BAD_REQUEST", test.message, test.label);
    }
    EXPECT_EQ(count_types(), "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM pg_class WHERE relname LIKE 'et\\_%'"), "0");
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

// The list counts every type's rows on the request's one connection, so five
// requests at once, with the pool at five, are all served without any of them
// waiting out the pool's acquire time-out (short here, so that a wait would
// fail the request rather than only slow it).
TEST_F(EntityTypeRoutes, FiveConcurrentListsShareAPoolOfFive) {
    auto pool = db::Pool::connect(main_pool().url(),
                                  {.max_connections = 5, .acquire_timeout = std::chrono::seconds(2)});
    ASSERT_TRUE(pool) << pool.error().fmt();
    state_->pool = *pool;
    registry_->register_connection(entry("default", "Local", *pool));
    start();

    constexpr int kTypes = 6;
    std::map<std::string, std::int64_t> expected;
    for (int index = 0; index < kTypes; ++index) {
        auto created =
            create({{"name", "Type " + std::to_string(index)}, {"field_definitions", kProjectFields}});
        ASSERT_EQ(created.status, 201) << created.body;
        std::string table = created.json()["table_name"];
        auto inserted =
            query_value(*pool,
                        fmt::format("WITH inserted AS (INSERT INTO {} (user_id, title) "
                                    "SELECT $1::uuid, 'row ' || n FROM generate_series(1, {}) AS n "
                                    "RETURNING 1) SELECT count(*) FROM inserted",
                                    table, index),
                        kDefaultUser);
        ASSERT_EQ(inserted, std::to_string(index));
        expected["Type " + std::to_string(index)] = index;
    }

    constexpr int kRequests = 5;
    std::vector<support::HttpResponse> responses(kRequests);
    {
        std::barrier start_together(kRequests);
        std::vector<std::jthread> callers;
        for (int index = 0; index < kRequests; ++index)
            callers.emplace_back([&, index] {
                start_together.arrive_and_wait();
                responses[static_cast<std::size_t>(index)] = client().get(kRoute);
            });
    }
    for (const auto& response : responses) {
        ASSERT_EQ(response.status, 200) << response.body;
        auto body = response.json();
        std::map<std::string, std::int64_t> counts;
        for (const auto& type : body["data"]) counts[type["name"]] = type["row_count"];
        EXPECT_EQ(counts, expected);
    }
    EXPECT_LE(pool->size(), 5u);
}

}  // namespace
}  // namespace app_test
