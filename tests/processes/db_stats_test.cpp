// GET /api/settings/database-stats over the real server, against entity
// types of each storage kind and known counts.

#include <gtest/gtest.h>

#include "processes/agent_tables.hpp"
#include "processes/db_stats_service.hpp"
#include "support/app_harness.hpp"

namespace {

using namespace app_test;
using services::db_stats_service::is_entity_table_name;

TEST(EntityTableName, OnlyEtAndEightHexDigitsPass) {
    struct Case {
        const char* name;
        bool passes;
    };
    for (auto [name, passes] : std::initializer_list<Case>{{"et_0a1B2c3D", true},
                                                           {"et_deadbeef", true},
                                                           {"et_0a1b2c3", false},
                                                           {"et_0a1b2c3d4", false},
                                                           {"ET_0a1b2c3d", false},
                                                           {"et-0a1b2c3d", false},
                                                           {"et_0a1b2c3g", false},
                                                           {"et_0a1b';--", false},
                                                           {"et_0a1 2c3d", false},
                                                           {"et_0a1b2c;d", false},
                                                           {"et_0a1b2\xc3\xa9", false},
                                                           {"", false}}) {
        EXPECT_EQ(is_entity_table_name(name), passes) << name;
    }
}

class DatabaseStats : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        auto conn = main_pool().acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute_script(processes_test::kAgentTables));
    }
    template <class... Args>
    std::string sql(std::string_view statement, const Args&... args) {
        return query_value(main_pool(), statement, args...);
    }
    std::string entity_type(std::string_view name, std::optional<std::string> table) {
        return sql(
            "INSERT INTO custom_entity_types (user_id, name, table_name) VALUES ($1::uuid, $2, $3) "
            "RETURNING entity_type_id",
            kDefaultUser, name, table);
    }
    nlohmann::json stats() {
        auto answer = client().get("/api/settings/database-stats");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
};

TEST_F(DatabaseStats, AUserWithoutEntityTypesStillGetsTheAgentCounts) {
    sql("INSERT INTO agent_sessions (user_id, model, system_prompt) "
        "VALUES ($1::uuid, 'm', ''), ($1::uuid, 'm', ''), (gen_random_uuid(), 'm', '') RETURNING 1",
        kDefaultUser);
    start();
    EXPECT_EQ(client().get("/api/settings/database-stats").body,
              R"({"entity_type_count":0,"total_rows":0,"total_data_size_bytes":0,"agent_conversations":2,)"
              R"("agent_workflows":0,"tables":[]})");
}

TEST_F(DatabaseStats, CountsEachTypeWhereItsRowsLive) {
    auto shared = entity_type("Notes", std::nullopt);
    sql("INSERT INTO custom_entity_rows (entity_type_id, user_id, data) VALUES ($1::uuid, $2::uuid, "
        "'{\"a\":1}'), "
        "($1::uuid, $2::uuid, '{\"a\":2}') RETURNING 1",
        shared, kDefaultUser);
    entity_type("Contacts", "et_0a1B2c3D");
    sql("CREATE TABLE et_0a1b2c3d (row_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT "
        "NULL)");
    sql("INSERT INTO et_0a1b2c3d (user_id) VALUES ($1::uuid), ($1::uuid), ($1::uuid), (gen_random_uuid()) "
        "RETURNING 1",
        kDefaultUser);
    entity_type("Odd", "bad_name;");
    start();

    auto answer = stats();
    EXPECT_EQ(answer["entity_type_count"], 3);
    auto contacts_size = std::stoll(sql("SELECT pg_total_relation_size('et_0a1b2c3d')"));
    auto notes_size =
        std::stoll(sql("SELECT SUM(pg_column_size(data) + pg_column_size(row_id)) FROM custom_entity_rows "
                       "WHERE entity_type_id = "
                       "$1::uuid",
                       shared));
    EXPECT_EQ(answer["tables"],
              (nlohmann::json::array({
                  {{"table_name", "Contacts"}, {"row_count", 3}, {"data_size_bytes", contacts_size}},
                  {{"table_name", "Notes"}, {"row_count", 2}, {"data_size_bytes", notes_size}},
                  {{"table_name", "Odd"}, {"row_count", 0}, {"data_size_bytes", 0}},
              })));
    EXPECT_EQ(answer["total_rows"], 5);
    EXPECT_EQ(answer["total_data_size_bytes"], contacts_size + notes_size);
}

// A table that is gone cannot be counted: its figures and the totals that
// depend on them are unknown, not zero.
TEST_F(DatabaseStats, ACountThatFailsIsUnknown) {
    entity_type("Vanished", "et_deadbeef");
    entity_type("Notes", std::nullopt);
    sql("DROP TABLE agent_workflows");
    start();

    auto answer = stats();
    EXPECT_EQ(answer["tables"],
              (nlohmann::json::array({
                  {{"table_name", "Notes"}, {"row_count", 0}, {"data_size_bytes", 0}},
                  {{"table_name", "Vanished"}, {"row_count", nullptr}, {"data_size_bytes", nullptr}},
              })));
    EXPECT_TRUE(answer["total_rows"].is_null());
    EXPECT_TRUE(answer["total_data_size_bytes"].is_null());
    EXPECT_EQ(answer["agent_conversations"], 0);
    EXPECT_TRUE(answer["agent_workflows"].is_null());
}

}  // namespace
