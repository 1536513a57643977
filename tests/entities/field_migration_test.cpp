// Field migration against a real database: a legacy type whose rows are JSON
// documents and a type with its own table, values converted and rows the
// database refuses counted as errors without undoing the others.

#include "entities/field_migration.hpp"

#include <gtest/gtest.h>

#include <string>

#include "entities/entity_type_service.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
namespace field_migration = services::field_migration;
using field_migration::EntityTypeId;
using field_migration::UserId;
using models::FieldTransform;

// "Order" is a reserved word: its column must be quoted in every statement.
const Json kFields = Json::parse(R"([
    {"name": "Hours", "field_type": "number", "required": false},
    {"name": "Order", "field_type": "integer", "required": false},
    {"name": "Label", "field_type": "text", "required": false}
])");

class FieldMigrationTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
    }

    std::string new_user() { return MigratedDatabase::new_user().to_string(); }
    UserId user() const { return UserId(*Uuid::parse(user_)); }

    std::string legacy_type(const std::string& owner) {
        return value(
            "INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1::uuid, 'Legacy', "
            "$2::jsonb) "
            "RETURNING entity_type_id",
            owner, kFields.dump());
    }

    // Returns the type id; `table` receives its native table.
    std::string native_type(std::string& table) {
        auto created = services::entity_type_service::create_entity_type(
            pool(), user(), models::CreateEntityTypeRequest{"Native", std::nullopt, kFields}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        if (!created) return {};
        table = created->table_name.value_or("");
        return created->entity_type_id.to_string();
    }

    std::string legacy_row(const std::string& type, const std::string& owner, const std::string& data) {
        return value(
            "INSERT INTO custom_entity_rows (entity_type_id, user_id, data, updated_at) "
            "VALUES ($1::uuid, $2::uuid, $3::jsonb, now() - interval '1 hour') RETURNING row_id",
            type, owner, data);
    }

    Result<field_migration::MigrateFieldResponse> migrate(const std::string& type, const std::string& field,
                                                          FieldTransform transform,
                                                          std::optional<Json> parameter = std::nullopt) {
        return field_migration::migrate_field(pool(), user(), EntityTypeId(*Uuid::parse(type)),
                                              models::MigrateFieldRequest{field, transform, parameter});
    }

    std::string user_;
};

TEST_F(FieldMigrationTest, LegacyRowsHaveOnlyTheOneKeyRewritten) {
    auto type = legacy_type(user_);
    auto with_value = legacy_row(type, user_, R"({"Hours": 1.5, "Label": "a"})");
    auto with_null = legacy_row(type, user_, R"({"Hours": null})");
    auto without_key = legacy_row(type, user_, R"({"Label": "b"})");
    auto not_an_object = legacy_row(type, user_, R"([1, 2])");
    auto stranger = new_user();
    auto strangers_row = legacy_row(type, stranger, R"({"Hours": 3})");

    auto migrated = migrate(type, "Hours", FieldTransform::NumberToDurationHours);
    ASSERT_TRUE(migrated) << migrated.error().fmt();
    EXPECT_EQ(migrated->rows_updated, 2);
    EXPECT_EQ(migrated->errors, 0);
    EXPECT_EQ(migrated->entity_type.entity_type_id.to_string(), type);
    EXPECT_EQ(migrated->entity_type.field_definitions, kFields) << "definitions are left as they are";

    struct Expected {
        std::string row;
        const char* data;
        bool is_touched;
    };
    for (const auto& [row, data, is_touched] :
         {Expected{with_value, R"({"Hours": "1:30:00", "Label": "a"})", true},
          Expected{with_null, R"({"Hours": null})", true}, Expected{without_key, R"({"Label": "b"})", false},
          Expected{not_an_object, R"([1, 2])", false}, Expected{strangers_row, R"({"Hours": 3})", false}}) {
        EXPECT_EQ(Json::parse(value("SELECT data FROM custom_entity_rows WHERE row_id = $1::uuid", row)),
                  Json::parse(data))
            << row;
        EXPECT_EQ(value("SELECT updated_at > now() - interval '1 minute' FROM custom_entity_rows "
                        "WHERE row_id = $1::uuid",
                        row),
                  is_touched ? "t" : "f")
            << row;
    }
}

TEST_F(FieldMigrationTest, NativeColumnsTakeTheConvertedValuesTheyCanHold) {
    std::string table;
    auto type = native_type(table);
    ASSERT_FALSE(table.empty());
    auto insert = [&](const char* hours, const char* order) {
        return value(
            "INSERT INTO " + table +
                " (user_id, hours, \"order\") VALUES ($1::uuid, $2::float8, $3::int) RETURNING row_id",
            user_, hours ? std::optional<std::string>(hours) : std::nullopt,
            order ? std::optional<std::string>(order) : std::nullopt);
    };
    auto first = insert("1.5", "4");
    auto second = insert(nullptr, "3");
    auto third = insert("2", nullptr);
    auto read = [&](const std::string& column, const std::string& row) {
        return value("SELECT " + column + "::text FROM " + table + " WHERE row_id = $1::uuid", row);
    };

    // Every row holds the column, NULL included.
    auto scaled = migrate(type, "Hours", FieldTransform::Multiply, Json(60));
    ASSERT_TRUE(scaled) << scaled.error().fmt();
    EXPECT_EQ(scaled->rows_updated, 3);
    EXPECT_EQ(scaled->errors, 0);
    EXPECT_EQ(read("hours", first), "90");
    EXPECT_EQ(read("hours", second), "");
    EXPECT_EQ(read("hours", third), "120");

    // 4 halves to 2, which the integer column takes; 1.5 it refuses: that
    // row alone keeps its value and is counted.
    auto halved = migrate(type, "Order", FieldTransform::Divide, Json(2));
    ASSERT_TRUE(halved) << halved.error().fmt();
    EXPECT_EQ(halved->rows_updated, 2);
    EXPECT_EQ(halved->errors, 1);
    EXPECT_EQ(read("\"order\"", first), "2");
    EXPECT_EQ(read("\"order\"", second), "3");
    EXPECT_EQ(read("\"order\"", third), "");

    // A duration text is no number: refused by the column, counted, nothing lost.
    auto durations = migrate(type, "Hours", FieldTransform::NumberToDurationHours);
    ASSERT_TRUE(durations) << durations.error().fmt();
    EXPECT_EQ(durations->rows_updated, 1);  // the NULL row
    EXPECT_EQ(durations->errors, 2);
    EXPECT_EQ(read("hours", first), "90");

    auto labelled = migrate(type, "Order", FieldTransform::Template, Json("#{value}"));
    ASSERT_TRUE(labelled) << labelled.error().fmt();
    EXPECT_EQ(labelled->errors, 2);
    auto texts = migrate(type, "Label", FieldTransform::Template, Json("#{value}"));
    ASSERT_TRUE(texts) << texts.error().fmt();
    EXPECT_EQ(texts->rows_updated, 3);
    EXPECT_EQ(read("label", first), "") << "null stays null under a template";
}

TEST_F(FieldMigrationTest, ARefusedBatchCostsOnlyItsRefusedRows) {
    std::string table;
    auto type = native_type(table);
    ASSERT_FALSE(table.empty());
    // More rows than one batch holds; every odd number fails to halve.
    constexpr int kRows = static_cast<int>(field_migration::kBatchRows) + 5;
    sql("INSERT INTO " + table +
            " (user_id, \"order\") SELECT $1::uuid, g FROM generate_series(1, $2::int) g",
        user_, kRows);
    auto halved = migrate(type, "Order", FieldTransform::Divide, Json(2));
    ASSERT_TRUE(halved) << halved.error().fmt();
    EXPECT_EQ(halved->rows_updated, kRows / 2);
    EXPECT_EQ(halved->errors, kRows - kRows / 2);
    EXPECT_EQ(value("SELECT sum(\"order\") FROM " + table),
              std::to_string((kRows / 2) * (kRows / 2 + 1) / 2 + ((kRows + 1) / 2) * ((kRows + 1) / 2)))
        << "even n became n/2, odd n stayed";
}

TEST_F(FieldMigrationTest, AValueTheTransformFailsOnIsKeptAndCounted) {
    auto legacy = legacy_type(user_);
    auto whole = legacy_row(legacy, user_, R"({"Hours": 4})");
    auto huge = legacy_row(legacy, user_, R"({"Hours": 1e308})");
    auto word = legacy_row(legacy, user_, R"({"Hours": "many"})");
    auto empty = legacy_row(legacy, user_, R"({"Hours": null})");
    std::string table;
    auto native = native_type(table);
    ASSERT_FALSE(table.empty());
    sql("INSERT INTO " + table + " (user_id, hours) VALUES ($1::uuid, 4), ($1::uuid, 1e308)", user_);
    auto document = [&](const std::string& row) {
        return Json::parse(value("SELECT data FROM custom_entity_rows WHERE row_id = $1::uuid", row));
    };
    auto native_hours = [&] {
        return value("SELECT string_agg(hours::text, ',' ORDER BY hours) FROM " + table);
    };

    // Division by zero fails for every value but null, which stays null.
    for (const auto& type : {legacy, native}) {
        auto divided = migrate(type, "Hours", FieldTransform::Divide, Json(0));
        ASSERT_TRUE(divided) << divided.error().fmt();
        EXPECT_EQ(divided->errors, type == legacy ? 3 : 2);
        EXPECT_EQ(divided->rows_updated, type == legacy ? 1 : 0);
    }
    EXPECT_EQ(document(whole), Json::parse(R"({"Hours": 4})"));
    EXPECT_EQ(document(word), Json::parse(R"({"Hours": "many"})"));
    EXPECT_EQ(document(empty), Json::parse(R"({"Hours": null})"));
    EXPECT_EQ(native_hours(), "4,1e+308");

    // A text that is no number has no number to give; an overflow fails
    // only the value it happens to.
    auto numbers = migrate(legacy, "Hours", FieldTransform::ToNumber);
    ASSERT_TRUE(numbers) << numbers.error().fmt();
    EXPECT_EQ(numbers->errors, 1);
    EXPECT_EQ(document(word), Json::parse(R"({"Hours": "many"})"));
    auto doubled = migrate(legacy, "Hours", FieldTransform::Multiply, Json(10));
    ASSERT_TRUE(doubled) << doubled.error().fmt();
    EXPECT_EQ(doubled->errors, 1);
    EXPECT_EQ(doubled->rows_updated, 3);
    EXPECT_EQ(document(whole), Json::parse(R"({"Hours": 40.0})"));
    EXPECT_EQ(document(huge), Json::parse(R"({"Hours": 1e308})"));
    auto native_doubled = migrate(native, "Hours", FieldTransform::Multiply, Json(10));
    ASSERT_TRUE(native_doubled) << native_doubled.error().fmt();
    EXPECT_EQ(native_doubled->errors, 1);
    EXPECT_EQ(native_hours(), "40,1e+308");
}

TEST_F(FieldMigrationTest, RefusalsChangeNothing) {
    auto type = legacy_type(user_);
    auto row = legacy_row(type, user_, R"({"Hours": 2})");
    auto theirs = legacy_type(new_user());

    struct Case {
        const char* label;
        std::string type;
        std::string field;
        error::ErrorKind kind;
        std::string message;
    };
    for (const auto& [label, target, field, kind, message] :
         {Case{"unknown type", Uuid::new_v4().to_string(), "Hours", error::ErrorKind::NotFound, "not found"},
          Case{"another user's type", theirs, "Hours", error::ErrorKind::NotFound, "not found"},
          Case{"name differing in case", type, "hours", error::ErrorKind::BadRequest,
               "Field 'hours' not found in entity type"},
          Case{"unknown field", type, "Minutes", error::ErrorKind::BadRequest,
               "Field 'Minutes' not found in entity type"},
          Case{"a NUL in the field name", type, std::string("Hours\0", 6), error::ErrorKind::BadRequest,
               "Field 'field_name' contains a NUL character, which cannot be stored"}}) {
        auto migrated = migrate(target, field, FieldTransform::Clear);
        ASSERT_FALSE(migrated) << label;
        EXPECT_EQ(migrated.error().kind(), kind) << label;
        EXPECT_EQ(migrated.error().message(), message) << label;
    }
    // A template holding a NUL would have been cut where it was stored.
    auto labelled = migrate(type, "Hours", FieldTransform::Template, Json(std::string("#\0{value}", 9)));
    ASSERT_FALSE(labelled);
    EXPECT_EQ(labelled.error().message(),
              "Field 'transform_param' contains a NUL character, which cannot be stored");
    EXPECT_EQ(Json::parse(value("SELECT data FROM custom_entity_rows WHERE row_id = $1::uuid", row)),
              Json::parse(R"({"Hours": 2})"));

    auto empty = legacy_type(user_);
    auto none = migrate(empty, "Hours", FieldTransform::Clear);
    ASSERT_TRUE(none) << none.error().fmt();
    EXPECT_EQ(none->rows_updated, 0);
    EXPECT_EQ(none->errors, 0);
}

}  // namespace
