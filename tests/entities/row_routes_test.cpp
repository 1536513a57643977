// The row routes over HTTP: the main paths on a native and a legacy type,
// the version check between two stale clients, and what bad bodies get.

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness.hpp"
#include "entities/entity_type_service.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kStale = "Row was modified by another user. Reload and try again.";
const json kFields = json::parse(R"([
    {"name": "title", "field_type": "text", "required": true},
    {"name": "count", "field_type": "integer", "required": false}
])");

class RowRoutes : public AppTest {
protected:
    std::string native_type() {
        auto created = services::entity_type_service::create_entity_type(
            main_pool(), services::entity_type_service::UserId(uuid(kDefaultUser)),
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

    std::string rows_of(const std::string& type) {
        return "/api/orchestration/entity-types/" + type + "/rows";
    }
    static std::string row_path(const std::string& row) { return "/api/orchestration/rows/" + row; }

    json create(const std::string& type, const json& body) {
        auto response = client().send_json("POST", rows_of(type), body);
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json();
    }
};

TEST_F(RowRoutes, ListCreateReadChangeAndDeleteOnBothStorages) {
    const std::vector<std::pair<std::string, std::string>> types = {{"native", native_type()},
                                                                    {"legacy", legacy_type()}};
    start();
    for (const auto& [label, type] : types) {
        SCOPED_TRACE(label);
        auto empty = client().get(rows_of(type));
        EXPECT_EQ(empty.status, 200);
        EXPECT_EQ(empty.json(), json::parse(R"({"data": []})"));

        auto row = create(type, {{"data", {{"title", "Write"}, {"count", 2}}}});
        const std::string id = row["row_id"];
        EXPECT_EQ(row["source"], "user");
        EXPECT_FALSE(row.contains("document"));
        EXPECT_EQ(row["field_metadata"]["title"]["source"], "human");
        EXPECT_TRUE(row["created_at"].get<std::string>().ends_with("Z"));

        EXPECT_EQ(client().get(row_path(id)).json(), row);
        auto listed = client().get(rows_of(type)).json();
        ASSERT_EQ(listed["data"].size(), 1u);
        EXPECT_EQ(listed["data"][0]["row_id"], id);

        auto patched = client().send_json(
            "PATCH", row_path(id), {{"data", {{"count", 3}}}, {"expected_updated_at", row["updated_at"]}});
        EXPECT_EQ(patched.status, 200) << patched.body;
        EXPECT_EQ(patched.json()["data"], json({{"title", "Write"}, {"count", 3}}));

        auto unchanged = client().send_json("PATCH", row_path(id), json::object());
        EXPECT_EQ(unchanged.status, 200) << unchanged.body;
        EXPECT_EQ(unchanged.json()["data"], patched.json()["data"]);

        auto deleted = client().request("DELETE", row_path(id));
        EXPECT_EQ(deleted.status, 204);
        EXPECT_TRUE(deleted.body.empty());
        expect_error(client().request("DELETE", row_path(id)), 404, "NOT_FOUND", "not found",
                     "second delete");
        expect_error(client().get(row_path(id)), 404, "NOT_FOUND", "not found", "read after delete");

        auto history = client().get(row_path(id) + "/history");
        EXPECT_EQ(history.status, 200);
        auto entries = history.json()["data"];
        ASSERT_EQ(entries.size(), 3u) << history.body;
        EXPECT_EQ(entries[0]["change_type"], "delete");
        EXPECT_EQ(entries[1]["changed_fields"], json::parse(R"({"count": {"new": 3, "old": 2}})"));
        EXPECT_EQ(entries[2]["source"], "user");
        EXPECT_TRUE(entries[2].contains("near_conflict"));
    }
}

TEST_F(RowRoutes, OfTwoStalePatchesExactlyOneIsRefused) {
    auto type = native_type();
    start();
    auto row = create(type, {{"data", {{"title", "Base"}}}});
    const std::string id = row["row_id"];
    // The version the clients hold is an hour old: the row moved on since.
    auto table = query_value(
        main_pool(), "SELECT table_name FROM custom_entity_types WHERE entity_type_id = $1::uuid", type);
    auto conn = main_pool().acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_script("SET session_replication_role = replica; UPDATE " + table +
                                        " SET updated_at = updated_at - interval '1 hour'; "
                                        "SET session_replication_role = DEFAULT;"));
    std::string version = client().get(row_path(id)).json()["updated_at"];

    std::vector<support::HttpResponse> answers(2);
    std::barrier start_together(2);
    std::vector<std::thread> clients;
    for (int index = 0; index < 2; ++index)
        clients.emplace_back([&, index] {
            auto http = client();
            start_together.arrive_and_wait();
            answers[index] = http.send_json(
                "PATCH", row_path(id),
                {{"data", {{"title", "writer " + std::to_string(index)}}}, {"expected_updated_at", version}});
        });
    for (auto& thread : clients) thread.join();

    int ok = 0, conflicts = 0;
    for (const auto& answer : answers) {
        if (answer.status == 200) ++ok;
        if (answer.status == 409) {
            ++conflicts;
            expect_error(answer, 409, "CONFLICT", kStale, "stale writer");
        }
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(conflicts, 1);
}

TEST_F(RowRoutes, BadBodiesAreRefusedWithCodedErrors) {
    auto type = native_type();
    start();
    auto row = create(type, {{"data", {{"title", "Keep"}}}});
    const std::string id = row["row_id"];
    struct Case {
        const char* label;
        const char* method;
        std::string target;
        json body;
        std::string message_start;
    };
    for (const auto& c : std::vector<Case>{
             {"data not an object",
              "POST",
              rows_of(type),
              {{"data", json::array({1})}},
              "Row data must be a JSON object"},
             {"data null", "POST", rows_of(type), {{"data", nullptr}}, "Row data must be a JSON object"},
             {"validation",
              "POST",
              rows_of(type),
              {{"data", {{"count", "many"}}}},
              "Validation failed: count: "},
             {"patch with text data",
              "PATCH",
              row_path(id),
              {{"data", "title"}},
              "Row data must be a JSON object"},
             {"patch validation",
              "PATCH",
              row_path(id),
              {{"data", {{"count", 1.5}}}},
              "Validation failed: count: "},
             {"confidence above 1",
              "PATCH",
              row_path(id) + "/field-confidence",
              {{"field", "title"}, {"confidence", 2}},
              "confidence must be between 0.0 and 1.0"},
         }) {
        auto answer = client().send_json(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, 400) << c.label << ": " << answer.body;
        auto body = answer.json();
        EXPECT_EQ(body["error"]["code"], "BAD_REQUEST") << c.label;
        EXPECT_TRUE(body["error"]["message"].get<std::string>().starts_with(c.message_start))
            << c.label << ": " << answer.body;
    }
    EXPECT_EQ(client().get(rows_of(type)).json()["data"].size(), 1u);
    EXPECT_EQ(client().get(row_path(id)).json()["data"], json({{"title", "Keep"}}));

    // Bodies that do not fit the record never reach the handler.
    auto without_data = client().send_json("POST", rows_of(type), {{"document", "x"}});
    EXPECT_EQ(without_data.status, 422);
    EXPECT_NE(without_data.body.find("missing field `data`"), std::string::npos) << without_data.body;
    auto bad_id = client().get("/api/orchestration/rows/not-a-uuid");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_TRUE(bad_id.body.starts_with("Invalid URL: ")) << bad_id.body;
}

TEST_F(RowRoutes, WhatCannotBeStoredAndVersionsThatDoNotReadAreRefusedOnBothStorages) {
    const json fields = json::parse(R"([
        {"name": "title", "field_type": "text", "required": false},
        {"name": "tags", "field_type": "tags", "required": false},
        {"name": "labels", "field_type": "multi_select", "required": false}
    ])");
    auto native = services::entity_type_service::create_entity_type(
        main_pool(), services::entity_type_service::UserId(uuid(kDefaultUser)),
        models::CreateEntityTypeRequest{"Lists", std::nullopt, fields}, std::nullopt);
    ASSERT_TRUE(native) << native.error().fmt();
    auto legacy = query_value(main_pool(),
                              "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                              "VALUES ($1::uuid, 'Legacy lists', $2::jsonb) RETURNING entity_type_id",
                              kDefaultUser, fields.dump());
    start();
    const std::string nul("a\0b", 3);
    for (const auto& [label, type] : std::vector<std::pair<std::string, std::string>>{
             {"native", native->entity_type_id.to_string()}, {"legacy", legacy}}) {
        SCOPED_TRACE(label);
        auto row = create(type, {{"data", {{"title", "Keep"}, {"tags", {"a"}}}}, {"document", "notes"}});
        const std::string id = row["row_id"];
        std::string version = row["updated_at"];
        struct Case {
            const char* label;
            const char* method;
            std::string target;
            json body;
            std::string message;
        };
        for (const auto& c : std::vector<Case>{
                 {"a NUL in a text",
                  "POST",
                  rows_of(type),
                  {{"data", {{"title", nul}}}},
                  "Field 'title' contains a NUL character, which cannot be stored"},
                 {"a NUL inside a list",
                  "POST",
                  rows_of(type),
                  {{"data", {{"tags", {"x", nul}}}}},
                  "Field 'tags[1]' contains a NUL character, which cannot be stored"},
                 {"a NUL in a key",
                  "POST",
                  rows_of(type),
                  {{"data", {{nul, 1}}}},
                  "Field 'a\\u0000b' contains a NUL character, which cannot be stored"},
                 {"a NUL in the document",
                  "POST",
                  rows_of(type),
                  {{"data", {{"title", "x"}}}, {"document", nul}},
                  "Field 'document' contains a NUL character, which cannot be stored"},
                 {"a NUL in a change",
                  "PATCH",
                  row_path(id),
                  {{"data", {{"title", nul}}}},
                  "Field 'title' contains a NUL character, which cannot be stored"},
                 {"a NUL in a changed document",
                  "PATCH",
                  row_path(id),
                  {{"document", nul}},
                  "Field 'document' contains a NUL character, which cannot be stored"},
                 {"tags that are not all texts",
                  "POST",
                  rows_of(type),
                  {{"data", {{"tags", {1, "x"}}}}},
                  "Validation failed: tags: Tags must be an array of strings"},
                 {"multi-select values without options that are not all texts",
                  "POST",
                  rows_of(type),
                  {{"data", {{"labels", {"x", 2}}}}},
                  "Validation failed: labels: Multi-select values must be strings"},
                 {"a version that is a word",
                  "PATCH",
                  row_path(id),
                  {{"data", {{"title", "late"}}}, {"expected_updated_at", "yesterday"}},
                  "expected_updated_at \"yesterday\" is not an RFC 3339 date and time such as "
                  "2024-06-30T10:00:00.123Z"},
                 {"a version without a time",
                  "PATCH",
                  row_path(id),
                  {{"data", {{"title", "late"}}}, {"expected_updated_at", "2024-06-30"}},
                  "expected_updated_at \"2024-06-30\" is not an RFC 3339 date and time such as "
                  "2024-06-30T10:00:00.123Z"},
                 {"a version without an offset",
                  "PATCH",
                  row_path(id),
                  {{"data", {{"title", "late"}}},
                   {"expected_updated_at", version.substr(0, version.size() - 1)}},
                  "expected_updated_at \"" + version.substr(0, version.size() - 1) +
                      "\" is not an RFC 3339 date and time such as 2024-06-30T10:00:00.123Z"},
             }) {
            expect_error(client().send_json(c.method, c.target, c.body), 400, "BAD_REQUEST", c.message,
                         c.label);
        }
        auto listed = client().get(rows_of(type)).json()["data"];
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0]["data"], json({{"title", "Keep"}, {"tags", {"a"}}}));
        EXPECT_EQ(listed[0]["document"], "notes");
        EXPECT_EQ(listed[0]["updated_at"], version) << "no refused change was written";

        // The forms a row's time is answered in are read: with "Z", and with
        // an offset and a blank between date and time.
        auto as_answered = [](std::string text) { return text; };
        auto with_offset = [](std::string text) {
            text.replace(text.size() - 1, 1, "+00:00");
            text[10] = ' ';
            return text;
        };
        for (const auto& form :
             std::vector<std::function<std::string(std::string)>>{as_answered, with_offset}) {
            auto seen = form(version);
            auto patched = client().send_json("PATCH", row_path(id),
                                              {{"data", {{"title", seen}}}, {"expected_updated_at", seen}});
            ASSERT_EQ(patched.status, 200) << seen << ": " << patched.body;
            version = patched.json()["updated_at"];
        }
    }
}

TEST_F(RowRoutes, FieldConfidenceRewritesOneEntry) {
    auto type = legacy_type();
    start();
    auto row = create(type, {{"data", {{"title", "T"}, {"count", 1}}}});
    const std::string id = row["row_id"];
    auto answer = client().send_json("PATCH", row_path(id) + "/field-confidence",
                                     {{"field", "title"}, {"confidence", 1}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto metadata = answer.json()["field_metadata"];
    EXPECT_EQ(metadata["title"]["confidence"], 1.0);
    EXPECT_EQ(metadata["title"]["source"], "human");
    EXPECT_EQ(metadata["count"], row["field_metadata"]["count"]);
    expect_error(client().send_json("PATCH", row_path(uuid(kDefaultUser).to_string()) + "/field-confidence",
                                    {{"field", "title"}}),
                 404, "NOT_FOUND", "not found", "missing row");
}

}  // namespace
}  // namespace app_test
