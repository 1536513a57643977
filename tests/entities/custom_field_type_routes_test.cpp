// The custom field type routes over HTTP: the five endpoints' main paths, the
// system types that stay read-only, duplicate names and refused bodies.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kRoute = "/api/orchestration/custom-field-types";

constexpr std::string_view kFieldTypeNames =
    "text, number, date, datetime, boolean, select, uid, integer, decimal, currency, percentage, multi_select, "
    "email, url, phone, rich_text, rating, json, duration, time, color, auto_increment, code, image_url, "
    "file_url, geo_point, geo_line, geo_polygon, tags, range, rrule, file_reference";

class CustomFieldTypeRoutes : public AppTest {
protected:
    std::string at(std::string_view id) const { return std::string(kRoute) + "/" + std::string(id); }

    support::HttpResponse create(const json& body) { return client().send_json("POST", kRoute, body); }

    std::string system_id(std::string_view name) {
        return query_value(main_pool(),
                           "SELECT type_id FROM custom_field_types WHERE is_system AND name = $1", name);
    }

    std::string count_user_types() {
        return query_value(main_pool(), "SELECT count(*) FROM custom_field_types WHERE NOT is_system");
    }
};

TEST_F(CustomFieldTypeRoutes, ATypeIsCreatedReadListedChangedAndDeleted) {
    start();
    auto created = create({{"name", "Ticket"}, {"base_type", "text"}, {"validation_rules", nullptr}});
    ASSERT_EQ(created.status, 201) << created.body;
    auto ordered = nlohmann::ordered_json::parse(created.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type_id", "user_id", "name", "description", "base_type",
                                              "validation_rules", "display_config", "is_system", "created_at",
                                              "updated_at"}));
    auto type = created.json();
    EXPECT_EQ(type["user_id"], kDefaultUser);
    EXPECT_EQ(type["description"], nullptr);
    EXPECT_EQ(type["validation_rules"], json::object());
    EXPECT_EQ(type["display_config"], json::object());
    EXPECT_EQ(type["is_system"], false);
    std::string id = type["type_id"];

    auto read = client().get(at(id));
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, created.body);

    auto listed = client().get(kRoute);
    ASSERT_EQ(listed.status, 200);
    auto data = listed.json()["data"];
    ASSERT_EQ(data.size(), 8u) << listed.body;
    EXPECT_EQ(data[0]["name"], "Duration (H:MM:SS)");
    EXPECT_EQ(data[0]["user_id"], nullptr);
    EXPECT_EQ(data[0]["is_system"], true);
    EXPECT_EQ(data[7], type);

    auto changed = client().send_json(
        "PATCH", at(id), {{"description", "Support tickets"}, {"display_config", {{"monospace", true}}}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["name"], "Ticket");
    EXPECT_EQ(changed.json()["description"], "Support tickets");
    EXPECT_EQ(changed.json()["display_config"], json({{"monospace", true}}));

    auto deleted = client().request("DELETE", at(id));
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.body, "");
    expect_error(client().get(at(id)), 404, "NOT_FOUND", "not found", "read after delete");
}

TEST_F(CustomFieldTypeRoutes, RefusalsLeaveTheStoredTypesAsTheyWere) {
    std::string stranger =
        query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    std::string theirs = query_value(main_pool(),
                                     "INSERT INTO custom_field_types (user_id, name, base_type) "
                                     "VALUES ($1::uuid, 'Theirs', 'text') RETURNING type_id",
                                     stranger);
    start();
    auto own = create({{"name", "ISBN"}, {"base_type", "text"}});
    ASSERT_EQ(own.status, 201);
    std::string own_id = own.json()["type_id"];
    std::string isbn = system_id("ISBN");
    auto system_before = client().get(at(isbn));
    ASSERT_EQ(system_before.status, 200);

    struct Case {
        const char* label;
        std::string method;
        std::string target;
        json body;
        int status;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"change a system type",
         "PATCH",
         at(isbn),
         {{"name", "Mine"}},
         400,
         "BAD_REQUEST",
         "System types cannot be modified"},
        {"delete a system type", "DELETE", at(isbn), nullptr, 400, "BAD_REQUEST",
         "System types cannot be deleted"},
        {"a name the caller uses",
         "POST",
         std::string(kRoute),
         {{"name", "ISBN"}, {"base_type", "text"}},
         409,
         "CONFLICT",
         "A custom field type named \"ISBN\" already exists"},
        {"read another user's", "GET", at(theirs), nullptr, 404, "NOT_FOUND", "not found"},
        {"change another user's", "PATCH", at(theirs), json::object(), 404, "NOT_FOUND", "not found"},
        {"delete another user's", "DELETE", at(theirs), nullptr, 404, "NOT_FOUND", "not found"},
        {"change an unknown id", "PATCH", at(Uuid::new_v4().to_string()), json::object(), 404, "NOT_FOUND",
         "not found"},
        {"a base type that is no field type",
         "POST",
         std::string(kRoute),
         {{"name", "Colour"}, {"base_type", "colour"}},
         400,
         "BAD_REQUEST",
         "base_type \"colour\" is not a field type; use one of: " + std::string(kFieldTypeNames)},
        {"a change to a base type that is no field type",
         "PATCH",
         at(own_id),
         {{"base_type", "Text"}},
         400,
         "BAD_REQUEST",
         "base_type \"Text\" is not a field type; use one of: " + std::string(kFieldTypeNames)},
        {"a NUL in the name",
         "POST",
         std::string(kRoute),
         {{"name", std::string("a\0b", 3)}, {"base_type", "text"}},
         400,
         "BAD_REQUEST",
         "Field 'name' contains a NUL character, which cannot be stored"},
        {"a NUL inside the rules",
         "PATCH",
         at(own_id),
         {{"validation_rules", {{"pattern", std::string("^\0$", 3)}}}},
         400,
         "BAD_REQUEST",
         "Field 'validation_rules.pattern' contains a NUL character, which cannot be stored"},
    };
    for (const auto& test : cases) {
        auto response = test.body.is_null() ? client().request(test.method, test.target)
                                            : client().send_json(test.method, test.target, test.body);
        expect_error(response, test.status, test.code, test.message, test.label);
    }
    EXPECT_EQ(client().get(at(isbn)).body, system_before.body);
    EXPECT_EQ(client().get(at(own_id)).body, own.body);
    EXPECT_EQ(count_user_types(), "2");

    auto malformed = client().get(at("abc"));
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with("Invalid URL: ")) << malformed.body;
}

TEST_F(CustomFieldTypeRoutes, CreationBodiesNameTheFirstMissingKey) {
    start();
    struct Case {
        const char* label;
        std::string body;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {"neither key", R"({"description": "d"})", "missing field `name`"},
        {"no name", R"({"base_type": "text"})", "missing field `name`"},
        {"no base type", R"({"name": "x"})", "missing field `base_type`"},
    };
    for (const auto& test : cases) {
        auto response =
            client().request("POST", std::string(kRoute), test.body, {{"content-type", "application/json"}});
        EXPECT_EQ(response.status, 422) << test.label << ": " << response.body;
        EXPECT_NE(response.body.find(test.missing), std::string::npos) << test.label << ": " << response.body;
    }
    EXPECT_EQ(count_user_types(), "0");
}

}  // namespace
}  // namespace app_test
