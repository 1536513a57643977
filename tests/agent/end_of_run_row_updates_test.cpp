// End-of-run row updates: which list a run carries (request, then workflow
// configuration, then none), how records read, and applying a list to a row
// of a native and a shared-table type on a real PostgreSQL, where every
// column must be a writable field of the type and reaches SQL only quoted.

#include "agent/end_of_run_row_updates.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entities/ddl_builder.hpp"
#include "entities/native_table.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services;
using models::EndOfRunRowUpdate;
using Json = nlohmann::json;
using Updates = std::vector<EndOfRunRowUpdate>;
namespace rs = row_storage;

const Json kSummarized =
    Json::parse(R"({"end_of_run_row_updates": [{"column": "is_summarized", "value": true}]})");

TEST(EndOfRunRowUpdates, RequestListWinsThenWorkflowConfigThenNone) {
    struct Case {
        const char* what;
        std::optional<Json> config;
        std::optional<Updates> given;
        std::optional<Updates> resolved;
    };
    for (const auto& [what, config, given, resolved] : std::vector<Case>{
             {"request's empty list hides the workflow's", kSummarized, Updates{}, Updates{}},
             {"request's list", kSummarized, Updates{{"done", 1}}, Updates{{"done", 1}}},
             {"workflow's list", kSummarized, std::nullopt, Updates{{"is_summarized", true}}},
             {"no config", std::nullopt, std::nullopt, std::nullopt},
             {"empty config", Json::object(), std::nullopt, std::nullopt},
             {"config not an object", Json::array({kSummarized}), std::nullopt, std::nullopt},
             {"key null", Json::parse(R"({"end_of_run_row_updates": null})"), std::nullopt, std::nullopt},
             {"key an object", Json::parse(R"({"end_of_run_row_updates": {}})"), std::nullopt, std::nullopt},
             {"key a string", Json::parse(R"({"end_of_run_row_updates": "x"})"), std::nullopt, std::nullopt},
             {"key an empty list", Json::parse(R"({"end_of_run_row_updates": []})"), std::nullopt,
              std::nullopt},
             {"second lacks value",
              Json::parse(R"({"end_of_run_row_updates": [{"column": "a", "value": 1}, {"column": "b"}]})"),
              std::nullopt, std::nullopt},
             {"second lacks column",
              Json::parse(R"({"end_of_run_row_updates": [{"column": "a", "value": 1}, {"value": 2}]})"),
              std::nullopt, std::nullopt},
             {"number as column",
              Json::parse(
                  R"({"end_of_run_row_updates": [{"column": "a", "value": 1}, {"column": 5, "value": 2}]})"),
              std::nullopt, std::nullopt},
             {"pair form", Json::parse(R"({"end_of_run_row_updates": [["is_summarized", true]]})"),
              std::nullopt, Updates{{"is_summarized", true}}},
             {"pair of three", Json::parse(R"({"end_of_run_row_updates": [["a", 1, 2]]})"), std::nullopt,
              std::nullopt},
             {"extra key ignored, null kept, repeats kept",
              Json::parse(R"({"end_of_run_row_updates": [{"column": "a", "value": null, "note": 1},
                                                         {"column": "a", "value": 2}]})"),
              std::nullopt, Updates{{"a", nullptr}, {"a", 2}}},
         }) {
        EXPECT_EQ(end_of_run_row_updates::resolve_end_of_run_row_updates(config, given), resolved) << what;
    }
    EXPECT_EQ(models::to_json(EndOfRunRowUpdate{"is_summarized", true}).dump(),
              R"({"column":"is_summarized","value":true})");
}

models::FieldDefinition field(std::string name, models::FieldType type) {
    models::FieldDefinition definition;
    definition.name = std::move(name);
    definition.field_type = type;
    return definition;
}

class ApplyEndOfRunRowUpdates : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        auto system_field = field("uid", models::FieldType::Uid);
        system_field.default_column = true;
        // Names that only work in SQL quoted: a reserved word, a space and
        // capitals, a double quote.
        fields_ = {field("is_summarized", models::FieldType::Boolean),
                   field("select", models::FieldType::Text), field("Review Note", models::FieldType::Text),
                   field("say \"hi\"", models::FieldType::Text), system_field};
    }

    rs::TypeStorage create_type(bool is_native) {
        models::EntityType type;
        type.user_id = user_;
        type.name = "Things";
        type.entity_type_id = *Uuid::parse(value(
            "INSERT INTO custom_entity_types (user_id, name) VALUES ($1, 'Things') RETURNING entity_type_id",
            user_));
        if (is_native) {
            auto conn = pool().acquire();
            EXPECT_TRUE(conn);
            auto table = choose_native_table(**conn, type.entity_type_id);
            EXPECT_TRUE(table) << table.error().fmt();
            auto statements =
                ddl_builder::create_table_sql(*table, fields_, ddl_builder::literal_quoter(**conn));
            EXPECT_TRUE(statements) << statements.error().fmt();
            for (const auto& statement : *statements) EXPECT_TRUE((*conn)->execute(statement)) << statement;
            EXPECT_TRUE(
                (*conn)->execute("UPDATE custom_entity_types SET table_name = $1 WHERE entity_type_id = $2",
                                 table->name(), type.entity_type_id));
            type.table_name = table->name();
        }
        auto storage = rs::storage_for(type, fields_);
        EXPECT_TRUE(storage) << storage.error().fmt();
        return *storage;
    }

    Uuid user_;
    models::entity_type::FieldDefinitions fields_;
};

TEST_F(ApplyEndOfRunRowUpdates, WritesKnownFieldsAndRefusesOthersWholesale) {
    for (bool is_native : {true, false}) {
        auto storage = create_type(is_native);
        auto row = rs::insert_row(
            rs::DbHandle::borrow(pool()), storage, user_,
            {"user", Json{{"is_summarized", false}, {"select", "before"}, {"say \"hi\"", "x"}}});
        ASSERT_TRUE(row) << row.error().fmt();

        for (const auto& refused_list :
             {Updates{{"is_summarized", true}, {"no_such_field", 1}},
              Updates{{"is_summarized", true}, {"select\"; DROP TABLE custom_entity_types; --", 1}},
              Updates{{"uid", "mine"}}}) {
            auto refused = end_of_run_row_updates::apply_end_of_run_row_updates(
                rs::DbHandle::borrow(pool()), storage, user_, row->row_id, refused_list);
            ASSERT_FALSE(refused) << refused_list.back().column;
            EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest);
            EXPECT_EQ(refused.error().message(),
                      "End-of-run row update names no writable field of this entity type: " +
                          refused_list.back().column);
        }
        auto unchanged = rs::get_row(rs::DbHandle::borrow(pool()), storage, user_, row->row_id);
        ASSERT_TRUE(unchanged);
        EXPECT_EQ(unchanged->data.value("is_summarized", Json()), false) << is_native;

        auto applied = end_of_run_row_updates::apply_end_of_run_row_updates(rs::DbHandle::borrow(pool()),
                                                                            storage, user_, row->row_id,
                                                                            {{"is_summarized", true},
                                                                             {"select", "first"},
                                                                             {"select", "after"},
                                                                             {"Review Note", "checked"},
                                                                             {"say \"hi\"", nullptr}});
        ASSERT_TRUE(applied) << applied.error().fmt();
        auto stored = rs::get_row(rs::DbHandle::borrow(pool()), storage, user_, row->row_id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->data.value("is_summarized", Json()), true) << is_native;
        EXPECT_EQ(stored->data.value("select", Json()), "after") << is_native;
        EXPECT_EQ(stored->data.value("Review Note", Json()), "checked") << is_native;
        EXPECT_TRUE(stored->data.value("say \"hi\"", Json()).is_null()) << is_native;
    }
    EXPECT_EQ(value("SELECT count(*) FROM custom_entity_types"), "2");
}

}  // namespace
