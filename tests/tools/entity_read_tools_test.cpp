// The entity read and query tools against a real database: each tool's text
// over a small fixture of two types (one with its own table, one in the
// shared row table), the strict reading of the model's arguments, the query
// language that keeps the model's names and values out of the SQL text, and
// the session scope.

#include "tools/entities/entity_read_tools.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/agent_session_service.hpp"
#include "agent/registry.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"
#include "tools/entities/fulltext_search_tool.hpp"
#include "tools/entities/provide.hpp"
#include "tools/entities/query_tools.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
using Executor = entity_tools::ToolResult (*)(Json, const entity_tools::ToolContext&);

const std::map<std::string, Executor, std::less<>> kTools = {
    {"list_entity_types", entity_tools::list_entity_types},
    {"get_entity_type", entity_tools::get_entity_type},
    {"get_row", entity_tools::get_row},
    {"list_rows", entity_tools::list_rows},
    {"search_rows", entity_tools::search_rows},
    {"query_rows", entity_tools::query_rows},
    {"aggregate", entity_tools::aggregate},
    {"get_named_aggregates", entity_tools::get_named_aggregates},
    {"fulltext_search", entity_tools::fulltext_search},
};

// Two types of one user: Projects keeps its rows in a table of its own,
// Tasks (a type from before such tables) in custom_entity_rows. Rows are
// made oldest first, so listings show them in reverse.
class EntityReadTools : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        auto projects = services::entity_type_service::create_entity_type(
            pool(), UserId(user_),
            models::CreateEntityTypeRequest{
                "Projects", std::nullopt,
                Json::array({support::field("name", "text"), support::field("status", "text"),
                             support::field("budget", "number")})},
            std::nullopt);
        ASSERT_TRUE(projects) << projects.error().fmt();
        projects_ = projects->entity_type_id;
        tasks_ =
            Uuid::parse(
                value("INSERT INTO custom_entity_types (user_id, name, description, field_definitions) "
                      "VALUES ($1::uuid, 'Tasks', 'Things to do', $2::jsonb) RETURNING entity_type_id",
                      user_.to_string(),
                      Json::array({support::field("title", "text"), support::field("owner", "text")}).dump()))
                .value();
        ids_["P1"] = create(projects_, {{"name", "Apollo"}, {"status", "active"}, {"budget", 100}});
        ids_["P2"] = create(projects_, {{"name", "Borealis"}, {"status", "paused"}, {"budget", 250}});
        ids_["P3"] = create(projects_, {{"name", "Ceres"}, {"status", "active"}});
        ids_["T1"] = create(tasks_, {{"title", "Write report"}, {"owner", "Ann"}});
        ids_["T2"] = create(tasks_, {{"title", "Review REPORT"}, {"owner", "Bob"}});
        ids_["P"] = projects_;
        ids_["T"] = tasks_;
    }

    Uuid create(const Uuid& type, const Json& data) {
        auto row = services::entity_row_service::create_row(pool(), UserId(user_), EntityTypeId(type),
                                                            {data, std::nullopt}, "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? row->row_id : Uuid();
    }

    entity_tools::ToolContext context(std::optional<Uuid> session = std::nullopt) const {
        return entity_tools::ToolContext{.pool = pool(), .user_id = UserId(user_), .session_id = session};
    }

    // "$P", "$T1", ... stand for the fixture's ids in inputs and expected texts.
    std::string with_ids(std::string text) const {
        for (auto it = ids_.rbegin(); it != ids_.rend(); ++it) {
            auto marker = "$" + it->first;
            for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
                text.replace(at, marker.size(), it->second.to_string());
        }
        return text;
    }

    // The text the model reads: the result, or the error's display text.
    std::string call(std::string_view tool, std::string_view input,
                     std::optional<Uuid> session = std::nullopt) const {
        auto result = kTools.find(tool)->second(Json::parse(with_ids(std::string(input))), context(session));
        if (!result) return result.error().display();
        return result->text;
    }

    Uuid session_with(std::vector<Uuid> readable, std::vector<Uuid> writable,
                      std::optional<std::vector<Uuid>> rows = std::nullopt) {
        services::agent_session_service::NewSession request{.user_id = user_};
        request.input_entity_type_ids = std::move(readable);
        request.output_entity_type_ids = std::move(writable);
        request.input_row_ids = std::move(rows);
        auto session = services::agent_session_service::create_session(pool(), request);
        EXPECT_TRUE(session) << session.error().fmt();
        return session ? session->session_id : Uuid();
    }

    Uuid user_;
    Uuid projects_;
    Uuid tasks_;
    std::map<std::string, Uuid> ids_;
};

struct Case {
    const char* tool;
    const char* input;
    const char* expected;
};

TEST_F(EntityReadTools, AnswerTheirTexts) {
    const Case cases[] = {
        {"list_entity_types", "{}",
         R"j([
  {
    "description": null,
    "entity_type_id": "$P",
    "field_count": 3,
    "fields": [
      "name",
      "status",
      "budget"
    ],
    "name": "Projects"
  },
  {
    "description": "Things to do",
    "entity_type_id": "$T",
    "field_count": 2,
    "fields": [
      "title",
      "owner"
    ],
    "name": "Tasks"
  }
])j"},
        {"get_entity_type", R"j({"entity_type_id": "$T"})j",
         R"j({
  "description": "Things to do",
  "entity_type_id": "$T",
  "field_definitions": [
    {
      "field_type": "text",
      "name": "title",
      "required": false
    },
    {
      "field_type": "text",
      "name": "owner",
      "required": false
    }
  ],
  "name": "Tasks"
})j"},
        {"list_rows",
         R"j({"entity_type_id": "$P", "columns": ["name", "name", "missing_in_rows"], "limit": 2})j",
         "Invalid input: Unknown column: 'missing_in_rows'. Valid fields: name, status, budget"},
        {"list_rows", R"j({"entity_type_id": "$P", "columns": ["status", "name", "name"], "limit": 2})j",
         R"j({
  "has_more": true,
  "limit": 2,
  "offset": 0,
  "rows": [
    {
      "data": {
        "name": "Ceres",
        "status": "active"
      },
      "row_id": "$P3"
    },
    {
      "data": {
        "name": "Borealis",
        "status": "paused"
      },
      "row_id": "$P2"
    }
  ],
  "total_count": 2
})j"},
        {"list_rows", R"j({"entity_type_id": "$T", "offset": 1, "limit": "10"})j",
         R"j({
  "has_more": false,
  "limit": 20,
  "offset": 1,
  "rows": [
    {
      "data": {
        "owner": "Ann",
        "title": "Write report"
      },
      "row_id": "$T1"
    }
  ],
  "total_count": 1
})j"},
        {"search_rows", R"j({"entity_type_id": "$T", "field": "title", "query": "rEpOrt"})j",
         R"j({
  "count": 2,
  "entity_type_id": "$T",
  "entity_type_name": "Tasks",
  "field": "title",
  "matches": [
    {
      "data": {
        "owner": "Bob",
        "title": "Review REPORT"
      },
      "row_id": "$T2"
    },
    {
      "data": {
        "owner": "Ann",
        "title": "Write report"
      },
      "row_id": "$T1"
    }
  ],
  "query": "rEpOrt"
})j"},
        {"search_rows", R"j({"entity_type_id": "$P", "field": "Name", "query": ""})j",
         R"j({
  "count": 0,
  "entity_type_id": "$P",
  "entity_type_name": "Projects",
  "field": "Name",
  "matches": [],
  "query": ""
})j"},
        {"query_rows",
         R"j({"entity_type_id": "$P", "where": " status = 'active' ", "order_by": "name ASC", "columns": ["name"]})j",
         R"j({
  "has_more": false,
  "limit": 20,
  "offset": 0,
  "returned": 2,
  "rows": [
    {
      "name": "Apollo",
      "row_id": "$P1"
    },
    {
      "name": "Ceres",
      "row_id": "$P3"
    }
  ],
  "total_matching": 2
})j"},
        {"query_rows",
         R"j({"entity_type_id": "$T", "where": "owner = 'Bob' OR data->>'title' ILIKE '%write%'", "limit": 1})j",
         R"j({
  "has_more": true,
  "limit": 1,
  "offset": 0,
  "returned": 1,
  "rows": [
    {
      "data": {
        "owner": "Bob",
        "title": "Review REPORT"
      },
      "row_id": "$T2"
    }
  ],
  "total_matching": 2
})j"},
        {"query_rows",
         R"j({"entity_type_id": "$P", "where": "(budget)::numeric > 150", "columns": ["row_id"]})j",
         R"j({
  "has_more": false,
  "limit": 20,
  "offset": 0,
  "returned": 1,
  "rows": [
    {
      "row_id": "$P2"
    }
  ],
  "total_matching": 1
})j"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "SUM(budget)"})j", R"j({"result":"350"})j"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "AVG(budget)"})j", R"j({"result":"175"})j"},
        {"aggregate",
         R"j({"entity_type_id": "$P", "aggregation": "MAX(budget)", "where": "status = 'nothing'"})j",
         R"j({"result":"0"})j"},
        {"aggregate",
         R"j({"entity_type_id": "$T", "aggregation": "COUNT(*) FILTER (WHERE data->>'owner' = 'Ann')"})j",
         R"j({"result":"1"})j"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "count(*)", "group_by": "status"})j",
         R"j([
  {
    "group_value": "active",
    "result": "2"
  },
  {
    "group_value": "paused",
    "result": "1"
  }
])j"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "COUNT(budget)", "group_by": "budget"})j",
         R"j([
  {
    "group_value": "100",
    "result": "1"
  },
  {
    "group_value": "250",
    "result": "1"
  },
  {
    "group_value": null,
    "result": "0"
  }
])j"},
        {"get_named_aggregates", R"j({"entity_type_id": "$T"})j",
         R"j({"entity_type_id":"$T","row_count":2,"results":[{"aggregate_id":null,"name":"__summary__","filter":null,"matched_rows":2,"by_column":{}}]})j"},
        {"fulltext_search", R"j({"query": "BOB"})j",
         R"j({
  "matches": [
    {
      "data": {
        "owner": "Bob",
        "title": "Review REPORT"
      },
      "entity_type_id": "$T",
      "entity_type_name": "Tasks",
      "matching_fields": [
        "owner"
      ],
      "row_id": "$T2"
    }
  ],
  "query": "BOB",
  "returned": 1,
  "total_matches": 1
})j"},
        {"fulltext_search", R"j({"query": "e", "entity_type_id": "$P", "limit": 0})j",
         R"j({
  "matches": [],
  "query": "e",
  "returned": 0,
  "total_matches": 3
})j"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.tool, c.input), with_ids(c.expected)) << c.tool << " " << c.input;
}

TEST_F(EntityReadTools, ReadArgumentsStrictly) {
    const Case cases[] = {
        {"get_row", "{}", "Invalid input: missing or invalid 'row_id' (expected UUID string)"},
        {"get_row", R"j({"row_id": 7})j",
         "Invalid input: missing or invalid 'row_id' (expected UUID string)"},
        {"get_row", "[]", "Invalid input: missing or invalid 'row_id' (expected UUID string)"},
        {"get_row", R"j({"row_id": "00000000-0000-4000-8000-000000000001"})j",
         "Internal error: Not found: not found"},
        {"get_entity_type", R"j({"entity_type_id": "00000000-0000-4000-8000-000000000001"})j",
         "Invalid input: Entity type 00000000-0000-4000-8000-000000000001 does not exist or is not "
         "accessible. "
         "Call `list_entity_types` to see real UUIDs and retry with one of those."},
        {"list_rows", R"j({"entity_type_id": "$P", "columns": ["Name"]})j",
         "Invalid input: Unknown column: 'Name'. Valid fields: name, status, budget"},
        {"search_rows", R"j({"entity_type_id": "$T", "query": "x"})j", "Invalid input: missing 'field'"},
        {"search_rows", R"j({"entity_type_id": "$T", "field": "title", "query": 5})j",
         "Invalid input: missing 'query'"},
        {"query_rows", R"j({"entity_type_id": "$T", "columns": ["title", "Owner"]})j",
         "Invalid input: Unknown column: 'Owner'. Valid fields: title, owner"},
        {"query_rows", R"j({"entity_type_id": "$T", "where": "title = 'x'; DROP TABLE users"})j",
         "Invalid input: WHERE clause contains disallowed SQL keywords"},
        {"query_rows", R"j({"entity_type_id": "$T", "where": "title = 'Insert Coin'"})j",
         "Invalid input: WHERE clause contains disallowed SQL keywords"},
        {"aggregate", R"j({"entity_type_id": "$T", "aggregation": ["COUNT(*)"]})j",
         "Invalid input: missing 'aggregation'"},
        {"aggregate", R"j({"entity_type_id": "$T", "aggregation": "COUNT(*)", "where": "delete from x"})j",
         "Invalid input: Disallowed SQL keywords"},
        {"fulltext_search", R"j({"query": null})j", "Invalid input: missing 'query'"},
        {"get_named_aggregates", R"j({"entity_type_id": "TBD"})j",
         "Invalid input: 'entity_type_id' was given the placeholder \"TBD\" instead of a real UUID. You MUST "
         "look "
         "up the actual id first — call `list_rows` / `search_rows` / `list_entity_types` to get real UUIDs "
         "— and "
         "then retry this tool with the real value. Never put natural-language placeholders (brackets, "
         "prose, "
         "'TBD', 'unknown', …) in UUID fields."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.tool, c.input), with_ids(c.expected)) << c.tool << " " << c.input;
}

// A name the type does not define is refused before any statement runs: the
// model never addresses a column of the row table (user_id) or any SQL of
// its own, and a refusal is bad input, never a database error.
TEST_F(EntityReadTools, QueryTextsOutsideTheTypeNeverReachSql) {
    const Case cases[] = {
        {"query_rows", R"j({"entity_type_id": "$T", "where": "secret = 'x'"})j", "unknown field 'secret'"},
        {"query_rows", R"j({"entity_type_id": "$T", "where": "user_id <> '$T'"})j",
         "unknown field 'user_id'"},
        {"query_rows", R"j({"entity_type_id": "$T", "where": "title = 'a' OR 1 = 1"})j",
         "a comparison must name a field"},
        {"query_rows", R"j({"entity_type_id": "$P", "where": "pg_sleep(10) IS NULL"})j", "expected"},
        {"query_rows", R"j({"entity_type_id": "$P", "order_by": "(SELECT 1)"})j", "expected ')' before '1'"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "pg_sleep(10)"})j",
         "unknown aggregate function 'pg_sleep'"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "SUM(budget) + 1"})j",
         "unexpected character '+'"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "COUNT(*)", "group_by": "status' OR '1"})j",
         "unexpected ' OR '"},
        {"aggregate", R"j({"entity_type_id": "$P", "aggregation": "COUNT(*)", "group_by": "owner"})j",
         "unknown field 'owner'"},
    };
    for (const auto& c : cases) {
        auto text = call(c.tool, c.input);
        EXPECT_TRUE(text.starts_with("Invalid input: Invalid ")) << c.input << " -> " << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.input << " -> " << text;
    }
    EXPECT_EQ(call("query_rows", R"j({"entity_type_id": "$T", "where": "secret = 'x'"})j"),
              "Invalid input: Invalid where: unknown field 'secret'. Valid fields: title, owner "
              "(and row_id, created_at, updated_at)");
}

TEST_F(EntityReadTools, QueryValuesWithSqlMetacharactersAreBound) {
    auto quoted = create(tasks_, {{"title", "It's 100% done -- really"}, {"owner", "O'Brien"}});
    ids_["Q"] = quoted;
    struct ValueCase {
        const char* where;
        const char* rows;  // the row ids expected, by marker
    };
    const ValueCase cases[] = {
        {"title = 'It''s 100% done -- really'", "$Q"},
        {"owner = 'x'' OR ''1''=''1'", ""},
        {"owner = 'O''Brien' AND title LIKE 'It''s 100\\%%'", "$Q"},
        {"title LIKE '%_%' AND owner IN ('Ann', 'O''Brien')", "$Q $T1"},
        {"\"owner\" NOT IN ('Ann', 'O''Brien')", "$T2"},
    };
    for (const auto& c : cases) {
        auto input =
            Json{{"entity_type_id", tasks_.to_string()}, {"where", c.where}, {"columns", {"row_id"}}};
        auto result = entity_tools::query_rows(input, context());
        ASSERT_TRUE(result) << c.where << ": " << result.error().display();
        auto answer = Json::parse(result->text);
        std::string ids;
        for (const auto& row : answer["rows"])
            ids += (ids.empty() ? "" : " ") + row["row_id"].get<std::string>();
        EXPECT_EQ(ids, with_ids(c.rows)) << c.where;
    }
    // The stored data is untouched by any of it.
    EXPECT_EQ(
        value("SELECT count(*) FROM custom_entity_rows WHERE entity_type_id = $1::uuid", tasks_.to_string()),
        "3");
}

TEST_F(EntityReadTools, GetRowShowsTheWholeRowAndItsVerification) {
    auto text = call("get_row", R"j({"row_id": "$T1"})j");
    auto row = Json::parse(text);
    EXPECT_TRUE(text.starts_with("{\n  \"created_at\": ")) << text;
    EXPECT_EQ(row["data"], (Json{{"owner", "Ann"}, {"title", "Write report"}}));
    EXPECT_EQ(row["entity_type_id"], tasks_.to_string());
    EXPECT_EQ(row["source"], "user");
    EXPECT_TRUE(row["verified_at"].is_null());
    EXPECT_FALSE(row.contains("user_id"));
    EXPECT_TRUE(row["created_at"].get<std::string>().ends_with("+00:00")) << row["created_at"];

    sql("INSERT INTO entity_row_verifications (row_id, user_id, verified_at) "
        "VALUES ($1::uuid, $2::uuid, '2026-03-04T05:06:07.5Z')",
        ids_["T1"].to_string(), user_.to_string());
    EXPECT_EQ(Json::parse(call("get_row", R"j({"row_id": "$T1"})j"))["verified_at"],
              "2026-03-04T05:06:07.500+00:00");

    // A row of a type with its own table is found the same way.
    EXPECT_EQ(Json::parse(call("get_row", R"j({"row_id": "$P2"})j"))["data"]["name"], "Borealis");
}

TEST_F(EntityReadTools, SessionScopeLimitsTypesAndRows) {
    auto tasks_only = session_with({tasks_}, {});
    EXPECT_EQ(Json::parse(call("list_entity_types", "{}", tasks_only)).size(), 1u);
    auto refused =
        with_ids("Invalid input: Entity type $P is not in the agent's scope. Allowed entity types: [$T]");
    for (auto [tool, input] :
         {std::pair{"list_rows", R"j({"entity_type_id": "$P"})j"},
          std::pair{"query_rows", R"j({"entity_type_id": "$P"})j"},
          std::pair{"aggregate", R"j({"entity_type_id": "$P", "aggregation": "COUNT(*)"})j"},
          std::pair{"get_row", R"j({"row_id": "$P1"})j"},
          std::pair{"fulltext_search", R"j({"query": "a", "entity_type_id": "$P"})j"}})
        EXPECT_EQ(call(tool, input, tasks_only), refused) << tool;
    // Only types in scope are searched when no type is named.
    auto found = Json::parse(call("fulltext_search", R"j({"query": "o"})j", tasks_only));
    EXPECT_EQ(found["total_matches"], 2);
    for (const auto& match : found["matches"]) EXPECT_EQ(match["entity_type_name"], "Tasks");

    // A type listed only as writable is readable too.
    auto writable = session_with({}, {projects_});
    EXPECT_EQ(Json::parse(call("list_rows", R"j({"entity_type_id": "$P"})j", writable))["rows"].size(), 3u);

    auto one_row = session_with({}, {}, std::vector<Uuid>{ids_["T1"]});
    auto listed = Json::parse(call("list_rows", R"j({"entity_type_id": "$T"})j", one_row));
    ASSERT_EQ(listed["rows"].size(), 1u);
    EXPECT_EQ(listed["rows"][0]["row_id"], ids_["T1"].to_string());
    auto queried = Json::parse(call("query_rows", R"j({"entity_type_id": "$T"})j", one_row));
    EXPECT_EQ(queried["total_matching"], 1);
    EXPECT_EQ(
        call("get_row", R"j({"row_id": "$T2"})j", one_row),
        with_ids("Invalid input: Row $T2 is not in the agent's input scope. The agent can only access rows "
                 "explicitly provided in this context."));
}

TEST_F(EntityReadTools, AnotherUsersDataReadsAsMissing) {
    auto stranger = new_user();
    auto context = entity_tools::ToolContext{.pool = pool(), .user_id = UserId(stranger)};
    EXPECT_EQ(entity_tools::list_entity_types(Json::object(), context)->text, "[]");
    auto row = entity_tools::get_row(Json{{"row_id", ids_["P1"].to_string()}}, context);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().display(), "Internal error: Not found: not found");
    auto found = entity_tools::fulltext_search(Json{{"query", "a"}}, context);
    ASSERT_TRUE(found);
    EXPECT_EQ(Json::parse(found->text)["total_matches"], 0);
}

// The executors are what the built-in tools of a turn's registry run.
TEST_F(EntityReadTools, RegistryToolsRunTheExecutors) {
    entity_tools::provide_executors();
    auto registry = agent::registry::build_registry(std::nullopt, true);
    for (const auto* name : {"list_entity_types", "get_entity_type", "get_row", "list_rows", "search_rows",
                             "query_rows", "aggregate", "get_named_aggregates", "fulltext_search"}) {
        const auto* tool = registry.find(name);
        ASSERT_NE(tool, nullptr) << name;
        auto result = tool->execute(Json{{"entity_type_id", tasks_.to_string()},
                                         {"row_id", ids_["T1"].to_string()},
                                         {"field", "title"},
                                         {"query", "report"},
                                         {"aggregation", "COUNT(*)"}},
                                    context());
        ASSERT_TRUE(result) << name << ": " << result.error().display();
        EXPECT_EQ(result->kind, agent::tool::ToolOutput::Kind::Success) << name << ": " << result->text;
    }
}

}  // namespace
