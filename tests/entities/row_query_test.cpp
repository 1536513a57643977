// Row filters, row queries and aggregate values against a real database: the
// same rows stored in a native table and in the shared JSONB table must give
// the same row ids for every filter case and the same figure for every
// reducer.

#include "entities/row_query.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/record_codec.hpp"
#include "db/migrations.hpp"
#include "entities/aggregate_service.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/field_mapping_entry.hpp"
#include "entities/row_filter.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
namespace rows = services::entity_row_service;
namespace aggregates = services::aggregate_service;
namespace row_query = services::row_query;

const Json kFields = Json::parse(R"([
    {"name": "title", "field_type": "text", "required": false},
    {"name": "amount", "field_type": "integer", "required": false},
    {"name": "score", "field_type": "number", "required": false},
    {"name": "done", "field_type": "boolean", "required": false},
    {"name": "due", "field_type": "date", "required": false}
])");

// The rows both types hold, by label, created in this order.
const std::vector<std::pair<std::string, Json>> kRows = {
    {"r1", {{"title", "Alpha"}, {"amount", 10}, {"score", 1.5}, {"done", true}, {"due", "2026-01-10"}}},
    {"r2", {{"title", "beta"}, {"amount", 20}, {"score", 2.5}, {"done", false}, {"due", "2026-02-10"}}},
    {"r3", {{"title", "gamma ray"}, {"amount", 30}, {"done", true}}},
    {"r4", {{"title", "alphabet"}, {"amount", 5}}},
    {"r5", {{"title", "delta"}}},
};

enum class Storage { Native, Legacy };

Json condition(std::string field, std::string op, Json value = Json()) {
    Json node = {{"type", "condition"}, {"field", std::move(field)}, {"operator", std::move(op)}};
    if (!value.is_null()) node["value"] = std::move(value);
    return node;
}

Json group(std::string logic, std::vector<Json> children, bool negated = false) {
    return {{"type", "group"}, {"logic", std::move(logic)}, {"children", children}, {"negated", negated}};
}

class RowQueryTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        for (auto storage : {Storage::Native, Storage::Legacy}) {
            auto type = make_type(storage);
            auto& labels = labels_[storage];
            for (const auto& [label, data] : kRows) {
                auto row =
                    rows::create_row(pool(), user(), rows::EntityTypeId(type), {data, std::nullopt}, "user");
                ASSERT_TRUE(row) << row.error().fmt();
                labels[row->row_id.to_string()] = label;
            }
            types_[storage] = type;
        }
    }

    Uuid make_type(Storage storage) {
        if (storage == Storage::Native) {
            auto created = services::entity_type_service::create_entity_type(
                pool(), user(), models::CreateEntityTypeRequest{"Deal", std::nullopt, kFields}, std::nullopt);
            EXPECT_TRUE(created) << created.error().fmt();
            return created ? created->entity_type_id : Uuid();
        }
        return Uuid::parse(value("INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                                 "VALUES ($1::uuid, 'Legacy deal', $2::jsonb) RETURNING entity_type_id",
                                 user_.to_string(), kFields.dump()))
            .value();
    }

    UserId user() const { return UserId(user_); }

    // The labels of the rows an aggregate with this filter matches, through
    // a real aggregate: it is compiled and run as the values endpoint runs it.
    Result<std::set<std::string>> filtered(Storage storage, const Json& filter) {
        auto& type = types_[storage];
        sql("DELETE FROM entity_type_aggregates");
        TRY(aggregates::create_aggregate(pool(), user(), EntityTypeId(type), "probe",
                                         filter.is_null() ? std::nullopt : std::optional<Json>(filter)));
        // Which rows matched: one aggregate per row id, each the filter AND
        // that row, read back by its matched count.
        std::set<std::string> matched;
        for (const auto& [id, label] : labels_[storage]) {
            auto narrowed = group("and", {filter, condition("row_id", "equals", id)});
            TRY(aggregates::create_aggregate(pool(), user(), EntityTypeId(type), label, narrowed));
        }
        auto values = TRY(aggregates::aggregate_values(pool(), user(), EntityTypeId(type), {}));
        for (const auto& result : values.results)
            if (result.name.starts_with("r") && result.matched_rows == 1) matched.insert(result.name);
        return matched;
    }

    std::vector<std::string> queried(Storage storage, const std::string& query_json,
                                     std::uint64_t offset = 0) {
        auto query = record::read<models::EntityQuery>(query_json);
        EXPECT_TRUE(query) << query.error().message();
        if (!query) return {};
        auto found = row_query::query_rows(pool(), user(), EntityTypeId(types_[storage]), *query, offset);
        EXPECT_TRUE(found) << found.error().fmt();
        std::vector<std::string> labels;
        if (found)
            for (const auto& row : *found) labels.push_back(labels_[storage][row.row_id.to_string()]);
        return labels;
    }

    Uuid user_;
    std::map<Storage, Uuid> types_;
    std::map<Storage, std::map<std::string, std::string>> labels_;
};

TEST_F(RowQueryTest, EachFilterSelectsTheSameRowsInBothStorages) {
    struct Case {
        const char* what;
        Json filter;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no filter", Json(), {"r1", "r2", "r3", "r4", "r5"}},
        {"empty group", group("and", {}, true), {"r1", "r2", "r3", "r4", "r5"}},
        {"node of another type", {{"type", "note"}}, {"r1", "r2", "r3", "r4", "r5"}},
        {"text equals, case counts", condition("title", "equals", "Alpha"), {"r1"}},
        {"operator defaults to equals",
         {{"type", "condition"}, {"field", "title"}, {"value", "beta"}},
         {"r2"}},
        {"integer equals a number", condition("amount", "equals", 20), {"r2"}},
        {"integer equals digits as text", condition("amount", "equals", "20"), {"r2"}},
        {"not equals skips rows without the field",
         condition("amount", "not_equals", 20),
         {"r1", "r3", "r4"}},
        {"greater than", condition("amount", "greater_than", 15), {"r2", "r3"}},
        {"less or equal on a fraction", condition("score", "less_or_equal", 2.5), {"r1", "r2"}},
        {"greater or equal on a date", condition("due", "greater_or_equal", "2026-02-01"), {"r2"}},
        {"boolean equals true", condition("done", "equals", true), {"r1", "r3"}},
        {"boolean equals the text false", condition("done", "equals", "false"), {"r2"}},
        {"contains ignores case", condition("title", "contains", "ALPHA"), {"r1", "r4"}},
        {"a text field ordered as text", condition("title", "less_than", "b"), {"r1", "r4"}},
        {"is set", condition("score", "is_set"), {"r1", "r2"}},
        {"is not set", condition("due", "is_not_set"), {"r3", "r4", "r5"}},
        {"is not empty", condition("done", "is_not_empty"), {"r1", "r2", "r3"}},
        {"or group",
         group("Or", {condition("amount", "greater_than", 25), condition("title", "equals", "beta")}),
         {"r2", "r3"}},
        {"negated and group keeps unknowns out",
         group("and", {condition("done", "equals", true), condition("amount", "less_than", 20)}, true),
         {"r2", "r3"}},
        {"negated condition",
         [] {
             auto node = condition("title", "equals", "Alpha");
             node["negated"] = true;
             return node;
         }(),
         {"r2", "r3", "r4", "r5"}},
        {"nested groups",
         group("and", {group("or", {condition("done", "equals", true), condition("score", "is_set")}),
                       condition("amount", "greater_or_equal", 20)}),
         {"r2", "r3"}},
        {"built-in row column", condition("created_at", "is_set"), {"r1", "r2", "r3", "r4", "r5"}},
    };
    for (const auto& [what, filter, expected] : cases) {
        for (auto storage : {Storage::Native, Storage::Legacy}) {
            SCOPED_TRACE(std::string(what) + (storage == Storage::Native ? " (native)" : " (legacy)"));
            auto matched = filtered(storage, filter);
            ASSERT_TRUE(matched) << matched.error().fmt();
            EXPECT_EQ(*matched, expected);
        }
    }
}

TEST_F(RowQueryTest, FaultyFiltersAreRefusedBeforeAnyRowIsRead) {
    struct Case {
        const char* what;
        Json filter;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown field", condition("nope", "equals", 1), "unknown field 'nope'"},
        {"field that is SQL", condition("amount\" = 1 OR 1=1 --", "is_set"),
         "unknown field 'amount\" = 1 OR 1=1 --'"},
        {"missing field", {{"type", "condition"}, {"operator", "is_set"}}, "filter condition missing field"},
        {"missing value", condition("amount", "greater_than"),
         "filter operator 'greater_than' requires a value"},
        {"unknown operator", condition("amount", "between", 1), "unsupported filter operator: between"},
        {"number field against a word", condition("amount", "greater_than", "many"),
         "filter value for 'amount' must be a number"},
        {"boolean ordered", condition("done", "greater_than", 1), "field 'done' cannot be ordered"},
    };
    for (const auto& [what, filter, message] : cases) {
        for (auto storage : {Storage::Native, Storage::Legacy}) {
            SCOPED_TRACE(std::string(what) + (storage == Storage::Native ? " (native)" : " (legacy)"));
            sql("DELETE FROM entity_type_aggregates");
            // Stored as sent; refused when it is computed.
            ASSERT_TRUE(
                aggregates::create_aggregate(pool(), user(), EntityTypeId(types_[storage]), "bad", filter));
            auto values = aggregates::aggregate_values(pool(), user(), EntityTypeId(types_[storage]), {});
            ASSERT_FALSE(values);
            EXPECT_EQ(values.error().kind(), error::ErrorKind::BadRequest);
            EXPECT_EQ(values.error().message(), message);
        }
    }
}

TEST_F(RowQueryTest, FilterTreesDeeperThanTheReadersLimitAreRefused) {
    Json deep = condition("amount", "equals", 1);
    for (int level = 0; level < 70; ++level) deep = group("and", {deep});
    const std::string message = "filter expression is nested deeper than 128 levels";
    EntityTypeId type(types_[Storage::Native]);
    auto created = aggregates::create_aggregate(pool(), user(), type, "deep", deep);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), message);
    // One stored by other means is refused when computed, not recursed into.
    sql("INSERT INTO entity_type_aggregates (user_id, entity_type_id, name, filter_expr) "
        "VALUES ($1::uuid, $2::uuid, 'deep', $3::jsonb)",
        user_.to_string(), type.value.to_string(), deep.dump());
    auto values = aggregates::aggregate_values(pool(), user(), type, {});
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(values.error().message(), message);
}

TEST_F(RowQueryTest, QueriesSortAndPageAlikeInBothStorages) {
    struct Case {
        const char* what;
        std::string query;
        std::uint64_t offset;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"newest first",
         R"({"sort": [{"field": "created_at", "direction": "desc"}], "limit": 3})",
         0,
         {"r5", "r4", "r3"}},
        {"oldest first, second page",
         R"({"sort": [{"field": "created_at", "direction": "asc"}], "limit": 2})",
         2,
         {"r3", "r4"}},
        {"filtered and sorted by a number",
         R"({"predicates": [{"field": "amount", "op": "gte", "value": 10}],
             "sort": [{"field": "amount", "direction": "desc"}], "limit": 2})",
         1,
         {"r2", "r1"}},
        {"two keys, empty fields last ascending",
         R"({"sort": [{"field": "done", "direction": "asc"}, {"field": "title", "direction": "asc"}], "limit": 5})",
         0,
         {"r2", "r1", "r3", "r4", "r5"}},
        {"is_null and contains",
         R"({"predicates": [{"field": "score", "op": "is_null"}, {"field": "title", "op": "contains", "value": "A"}],
             "sort": [{"field": "title", "direction": "asc"}], "limit": 10})",
         0,
         {"r4", "r5", "r3"}},
        {"past the end", R"({"sort": [{"field": "row_id", "direction": "asc"}], "limit": 10})", 10, {}},
    };
    for (const auto& [what, query, offset, expected] : cases) {
        for (auto storage : {Storage::Native, Storage::Legacy}) {
            SCOPED_TRACE(std::string(what) + (storage == Storage::Native ? " (native)" : " (legacy)"));
            EXPECT_EQ(queried(storage, query, offset), expected);
        }
    }
}

TEST_F(RowQueryTest, QueriesAreCheckedAgainstTheirType) {
    struct Case {
        const char* query;
        const char* message;
    };
    for (const auto& [query, message] : std::initializer_list<Case>{
             {R"({"sort": [], "limit": 1})",
              "Query mode requires at least one sort key (so each tick is deterministic)."},
             {R"({"sort": [{"field": "title", "direction": "asc"}], "limit": 0})",
              "Limit must be at least 1."},
             {R"({"sort": [{"field": "title", "direction": "asc"}], "limit": 501})",
              "Limit must be at most 500."},
             {R"({"predicates": [{"field": "nope", "op": "eq", "value": 1}],
                  "sort": [{"field": "title", "direction": "asc"}], "limit": 1})",
              "Unknown field 'nope' on entity type 'Deal'"},
             {R"({"predicates": [{"field": "row_id", "op": "gt", "value": "a"}],
                  "sort": [{"field": "title", "direction": "asc"}], "limit": 1})",
              "Operator 'gt' is not valid for field 'row_id' (type uuid)."},
             {R"({"predicates": [{"field": "amount", "op": "eq"}],
                  "sort": [{"field": "title", "direction": "asc"}], "limit": 1})",
              "Predicate on 'amount' is missing a value."},
             {R"({"sort": [{"field": "nope", "direction": "asc"}], "limit": 1})",
              "Unknown sort field 'nope' on entity type 'Deal'"},
             {R"({"predicates": [{"field": "due", "op": "gt", "value": "soon"}],
                  "sort": [{"field": "title", "direction": "asc"}], "limit": 1})",
              nullptr},
         }) {
        SCOPED_TRACE(query);
        auto read = record::read<models::EntityQuery>(query);
        ASSERT_TRUE(read) << read.error().message();
        auto found = row_query::query_rows(pool(), user(), EntityTypeId(types_[Storage::Native]), *read);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), error::ErrorKind::BadRequest) << found.error().fmt();
        if (message) {
            EXPECT_EQ(found.error().message(), message);
        }
    }
}

// Tables made before the sort indexes get them from the migration; a
// stored table name of another form is skipped, not quoted into a statement.
TEST_F(RowQueryTest, TheMigrationIndexesTablesMadeBefore) {
    auto table = value("SELECT table_name FROM custom_entity_types WHERE entity_type_id = $1::uuid",
                       types_[Storage::Native].to_string());
    sql("DROP INDEX idx_" + table + "_created");
    sql("DROP INDEX idx_" + table + "_updated");
    sql("INSERT INTO custom_entity_types (user_id, name, field_definitions, table_name) "
        "VALUES ($1::uuid, 'Odd', '[]', 'et_1; DROP TABLE users')",
        user_.to_string());
    const db::EmbeddedMigrationFile* migration = nullptr;
    for (const auto& file : db::embedded_migration_files())
        if (file.name.find("native_table_sort_indexes") != std::string_view::npos) migration = &file;
    ASSERT_NE(migration, nullptr);
    auto connection = pool().acquire();
    ASSERT_TRUE(connection);
    auto applied = (*connection)->execute_script(std::string(migration->sql));
    ASSERT_TRUE(applied) << applied.error().fmt();
    EXPECT_EQ(value("SELECT string_agg(indexdef, '; ' ORDER BY indexname) FROM pg_indexes "
                    "WHERE tablename = $1 AND indexname IN ($2, $3)",
                    table, "idx_" + table + "_created", "idx_" + table + "_updated"),
              "CREATE INDEX idx_" + table + "_created ON public." + table +
                  " USING btree (user_id, created_at DESC, row_id); CREATE INDEX idx_" + table +
                  "_updated ON public." + table + " USING btree (user_id, updated_at DESC, row_id)");
    EXPECT_EQ(value("SELECT to_regclass('users') IS NOT NULL"), "t");
}

TEST(EntityQueryForm, ReadsAndWritesTheStoredForm) {
    auto read = record::read<models::EntityQuery>(R"({"sort": [], "limit": 10})");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->predicates.empty());
    auto predicate = record::read<models::Predicate>(R"({"field": "status", "op": {"is_null": null}})");
    ASSERT_TRUE(predicate);
    EXPECT_EQ(record::write(*predicate), R"({"field":"status","op":"is_null","value":null})");
    for (auto refused :
         {R"({"predicates": [], "sort": []})", R"({"sort": [], "limit": -1})",
          R"({"sort": [], "limit": 2.5})", R"({"predicates": null, "sort": [], "limit": 1})",
          R"({"sort": [{"field": "a", "direction": "ascending"}], "limit": 1})",
          R"({"predicates": [{"field": "a", "op": "Contains"}], "sort": [], "limit": 1})",
          R"({"predicates": [{"field": "a", "op": {"gte": 1}}], "sort": [], "limit": 1})",
          R"({"predicates": [{"field": "a", "op": {"gte": null, "lte": null}}], "sort": [], "limit": 1})",
          R"({"predicates": [{"field": "a", "op": "eq", "op": "eq"}], "sort": [], "limit": 1})"})
        EXPECT_FALSE(record::read<models::EntityQuery>(refused)) << refused;
    auto front = record::read<models::FrontmatterQuery>("{}");
    ASSERT_TRUE(front);
    EXPECT_EQ(front->combinator, models::FrontmatterCombinator::And);
    EXPECT_FALSE(record::read<models::FrontmatterQuery>(R"({"combinator": "OR"})"));
}

// Each reducer over the same values in both storages, for the summary and
// for a named aggregate whose filter leaves out the smallest amount.
TEST_F(RowQueryTest, EachReducerGivesTheSameFigureInBothStorages) {
    struct Case {
        const char* reducer;
        Json summary;   // over 10, 20, 30, 5 (r5 has none)
        Json filtered;  // over 10, 20, 30
    };
    const std::vector<Case> cases = {
        {"sum", 65.0, 60.0}, {"avg", 16.25, 20.0}, {"min", 5.0, 10.0},
        {"max", 30.0, 30.0}, {"count", 4.0, 3.0},  {"median", 15.0, 20.0},
    };
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(storage == Storage::Native ? "native" : "legacy");
        EntityTypeId type(types_[storage]);
        ASSERT_TRUE(aggregates::create_aggregate(pool(), user(), type, "large",
                                                 condition("amount", "greater_or_equal", 10)));
        aggregates::ColumnReducers requested = {{"amount", {}}, {"nope", {"Sum"}}};
        for (const auto& test_case : cases) requested["amount"].push_back(test_case.reducer);
        requested["amount"].push_back("sum");  // counted once
        auto values = aggregates::aggregate_values(pool(), user(), type, requested);
        ASSERT_TRUE(values) << values.error().fmt();
        EXPECT_EQ(values->row_count, 5);
        ASSERT_EQ(values->results.size(), 2u);
        const auto& summary = values->results[0];
        EXPECT_EQ(summary.name, "__summary__");
        EXPECT_FALSE(summary.aggregate_id);
        EXPECT_EQ(summary.matched_rows, 5);
        EXPECT_EQ(values->results[1].matched_rows, 3);
        EXPECT_EQ(summary.by_column.size(), 1u) << "a column that is no field is dropped";
        EXPECT_EQ(summary.by_column["amount"].size(), cases.size());
        for (const auto& [reducer, in_summary, in_filtered] : cases) {
            EXPECT_EQ(summary.by_column["amount"][reducer], in_summary) << reducer;
            EXPECT_EQ(values->results[1].by_column["amount"][reducer], in_filtered) << reducer;
        }
    }
}

TEST_F(RowQueryTest, ReducersOverNoValuesCountZeroAndGiveNull) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(storage == Storage::Native ? "native" : "legacy");
        EntityTypeId type(types_[storage]);
        ASSERT_TRUE(aggregates::create_aggregate(pool(), user(), type, "none",
                                                 condition("amount", "greater_than", 99)));
        auto values = aggregates::aggregate_values(
            pool(), user(), type, {{"score", {"count", "sum", "median"}}, {"amount", {"count"}}});
        ASSERT_TRUE(values) << values.error().fmt();
        const auto& none = values->results[1];
        EXPECT_EQ(none.matched_rows, 0);
        EXPECT_EQ(none.by_column["score"], Json({{"count", 0.0}, {"sum", nullptr}, {"median", nullptr}}));
        EXPECT_EQ(values->results[0].by_column["score"]["count"], 2.0)
            << "rows without a score are not counted";

        auto unknown = aggregates::aggregate_values(pool(), user(), type, {{"amount", {"total"}}});
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().message(), "unknown reducer 'total' for column 'amount'");
    }
}

}  // namespace

namespace {

TEST(FieldMappingEntryForm, NullIsAbsentAndEnumerationsAreExact) {
    using orvel_backend::models::FieldMappingEntry;
    using orvel_backend::record::read;
    auto bare =
        read<FieldMappingEntry>(R"({"target_field": "n", "coercion": null, "value": null, "note": 1})");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_FALSE(bare->coercion || bare->value || bare->generated || bare->source_path);
    auto full = read<FieldMappingEntry>(
        R"({"source_path": "name", "target_field": "title", "generated": {"uuid": null}})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->generated, orvel_backend::models::GeneratedValue::Uuid);
    auto list = read<std::vector<FieldMappingEntry>>("[]");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    for (auto refused :
         {R"({"source_path": "x"})", R"({"target_field": 5})", R"({"target_field": null})",
          R"({"target_field": "id", "generated": "UUID"})", R"({"target_field": "n", "coercion": "float"})"})
        EXPECT_FALSE(read<FieldMappingEntry>(refused)) << refused;
    auto unknown = read<FieldMappingEntry>(R"({"target_field": "n", "coercion": "float"})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message().find("`text`, `number`, `integer`, `boolean`, `date`, `datetime`"),
              std::string::npos)
        << unknown.error().message();
}

}  // namespace
