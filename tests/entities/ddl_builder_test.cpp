// The DDL of entity types' own tables: column names from field names, column
// types and constraints, the statements, and the field diff.

#include "entities/ddl_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services;
using models::FieldDefinition;
using models::FieldType;
using models::FieldValidation;
using testing::HasSubstr;
using testing::Not;

const Uuid kTypeId = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const Uuid kOtherTypeId = *Uuid::parse("9c0ffee0-0000-4000-8000-000000000001");
const NativeTable kTable = NativeTable::for_entity_type(kTypeId);

// Standard-conforming quoting, as the server's libpq quoter gives it for these
// options; the real quoter is exercised against the server in the entity tests.
const ddl_builder::QuoteLiteral kQuote = [](std::string_view text) -> Result<std::string> {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(AppError::bad_request("NUL"));
    std::string literal = "'";
    for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
};

FieldDefinition field(std::string name, FieldType type, bool required = false) {
    FieldDefinition definition;
    definition.name = std::move(name);
    definition.field_type = type;
    definition.required = required;
    return definition;
}

// The column line of the one field of a table, without its leading spaces.
std::string column_line(const FieldDefinition& definition) {
    auto statements = ddl_builder::create_table_sql(kTable, {definition}, kQuote);
    if (!statements) return "refused: " + statements.error().message();
    auto& create = statements->front();
    auto start = create.find("user_id UUID NOT NULL,\n    ") + 27;
    return create.substr(start, create.find(",\n", start) - start);
}

TEST(SanitizeColumnName, FollowsTheNamingRules) {
    struct Case {
        std::string name, column;
    };
    for (const auto& [name, column] : std::initializer_list<Case>{
             {"First Name", "first_name"},
             {"Name", "name"},
             {"NAME", "name"},
             {"a-b c", "a_b_c"},
             {"é", "é"},
             {"Größe (cm)", "größe__cm_"},
             {"ÄPFEL Ω", "äpfel_ω"},
             {"Order", "order"},
             {"User", "user"},
             {"say \"hi\"", "say__hi_"},
             {"Source", "f_source"},
             {"created at", "f_created_at"},
             {"row-id", "f_row_id"},
             {"9lives", "f_9lives"},
             {"_x", "_x"},
             {"", ""},
         }) {
        EXPECT_EQ(ddl_builder::sanitize_column_name(name), column) << "name: " << name;
    }
}

TEST(SanitizeColumnName, StaysWithinSixtyThreeBytesOnACharacterBoundary) {
    EXPECT_EQ(ddl_builder::sanitize_column_name(std::string(70, 'a')), std::string(63, 'a'));
    // 40 two-byte characters: the 32nd would end at byte 64, so 31 remain.
    std::string accents;
    for (int i = 0; i < 40; ++i) accents += "é";
    auto column = ddl_builder::sanitize_column_name(accents);
    EXPECT_EQ(column.size(), 62u);
    EXPECT_EQ(column, accents.substr(0, 62));
    // The prefix counts too.
    EXPECT_EQ(ddl_builder::sanitize_column_name("1" + std::string(70, 'b')), "f_1" + std::string(60, 'b'));
}

TEST(SqlTypeForField, GivesEachKindItsColumnType) {
    struct Case {
        FieldType type;
        const char* sql_type;
    };
    for (auto [type, sql_type] : std::initializer_list<Case>{
             {FieldType::Text, "TEXT"},
             {FieldType::Select, "TEXT"},
             {FieldType::Email, "TEXT"},
             {FieldType::Url, "TEXT"},
             {FieldType::Phone, "TEXT"},
             {FieldType::RichText, "TEXT"},
             {FieldType::Color, "TEXT"},
             {FieldType::Code, "TEXT"},
             {FieldType::ImageUrl, "TEXT"},
             {FieldType::FileUrl, "TEXT"},
             {FieldType::Rrule, "TEXT"},
             {FieldType::FileReference, "TEXT"},
             {FieldType::Number, "DOUBLE PRECISION"},
             {FieldType::Percentage, "DOUBLE PRECISION"},
             {FieldType::Integer, "INTEGER"},
             {FieldType::Rating, "INTEGER"},
             {FieldType::Decimal, "NUMERIC(12, 2)"},
             {FieldType::Currency, "NUMERIC(12, 2)"},
             {FieldType::Boolean, "BOOLEAN"},
             {FieldType::Date, "DATE"},
             {FieldType::Datetime, "TIMESTAMPTZ"},
             {FieldType::Time, "TIME"},
             {FieldType::Duration, "INTERVAL"},
             {FieldType::Uid, "UUID"},
             {FieldType::AutoIncrement, "BIGINT"},
             {FieldType::Json, "JSONB"},
             {FieldType::MultiSelect, "TEXT[]"},
             {FieldType::Tags, "TEXT[]"},
             {FieldType::Range, "NUMRANGE"},
             {FieldType::GeoPoint, "geometry(Geometry,4326)"},
             {FieldType::GeoLine, "geometry(Geometry,4326)"},
             {FieldType::GeoPolygon, "geometry(Geometry,4326)"},
         }) {
        EXPECT_EQ(ddl_builder::sql_type_for_field(field("f", type)), sql_type)
            << "kind: " << static_cast<int>(type);
    }
}

TEST(SqlTypeForField, ReferenceAndNumericSizes) {
    auto reference = field("Owner", FieldType::Text);
    reference.reference_entity_type_id = kOtherTypeId;
    EXPECT_EQ(ddl_builder::sql_type_for_field(reference), "UUID");

    auto decimal = field("Amount", FieldType::Decimal);
    decimal.validation = FieldValidation{};
    decimal.validation->precision = 18;
    EXPECT_EQ(ddl_builder::sql_type_for_field(decimal), "NUMERIC(18, 2)");
    decimal.validation->scale = 4;
    EXPECT_EQ(ddl_builder::sql_type_for_field(decimal), "NUMERIC(18, 4)");
}

TEST(CreateTableSql, AFieldlessTypeGetsTheSevenSystemColumns) {
    auto statements = ddl_builder::create_table_sql(kTable, {}, kQuote);
    ASSERT_TRUE(statements) << statements.error().message();
    ASSERT_EQ(statements->size(), 4u);
    // Created without IF NOT EXISTS: a name already taken must fail, never
    // hand over another type's table.
    EXPECT_EQ((*statements)[0],
              "CREATE TABLE et_1b4e28ba (\n"
              "    row_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),\n"
              "    user_id UUID NOT NULL,\n"
              "    field_metadata JSONB NOT NULL DEFAULT '{}',\n"
              "    document TEXT,\n"
              "    source TEXT NOT NULL DEFAULT 'user',\n"
              "    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),\n"
              "    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()\n"
              ")");
    EXPECT_EQ((*statements)[1],
              "CREATE INDEX IF NOT EXISTS idx_et_1b4e28ba_created ON et_1b4e28ba (user_id, created_at DESC, row_id)");
    EXPECT_EQ((*statements)[2],
              "CREATE INDEX IF NOT EXISTS idx_et_1b4e28ba_updated ON et_1b4e28ba (user_id, updated_at DESC, row_id)");
    EXPECT_THAT((*statements)[3], HasSubstr("tgrelid = 'et_1b4e28ba'::regclass"));
    EXPECT_THAT((*statements)[3], HasSubstr("CREATE TRIGGER set_updated_at BEFORE UPDATE ON et_1b4e28ba"));
}

TEST(CreateTableSql, ColumnConstraintsFollowTheField) {
    auto select = field("status", FieldType::Select, true);
    select.options = std::vector<std::string>{"a", "it's"};
    auto open_select = select;
    open_select.allow_new_options = true;
    auto empty_select = field("status", FieldType::Select);
    empty_select.options = std::vector<std::string>{};
    auto auto_id = field("Code", FieldType::Text, true);
    auto_id.auto_id = true;
    auto rating_ten = field("score", FieldType::Rating);
    rating_ten.validation = FieldValidation{};
    rating_ten.validation->rating_max = 10;
    auto reference = field("Owner", FieldType::Select, true);
    reference.reference_entity_type_id = kOtherTypeId;
    reference.options = std::vector<std::string>{"a"};

    struct Case {
        const char* what;
        FieldDefinition definition;
        std::string line;
    };
    for (const auto& [what, definition, line] : std::initializer_list<Case>{
             {"required text", field("Title", FieldType::Text, true), R"("title" TEXT NOT NULL)"},
             {"reserved word", field("Order", FieldType::Text), R"("order" TEXT)"},
             {"closed select", select, R"("status" TEXT NOT NULL CHECK ("status" IN ('a', 'it''s')))"},
             {"open select", open_select, R"("status" TEXT NOT NULL)"},
             {"select without options", empty_select, R"("status" TEXT)"},
             {"required uid", field("Id", FieldType::Uid, true), R"("id" UUID DEFAULT gen_random_uuid())"},
             {"required auto_increment", field("No", FieldType::AutoIncrement, true), R"("no" BIGINT)"},
             {"required auto_id", auto_id, R"("code" TEXT)"},
             {"rating", field("score", FieldType::Rating), R"("score" INTEGER CHECK ("score" >= 0 AND "score" <= 5))"},
             {"rating_max", rating_ten, R"("score" INTEGER CHECK ("score" >= 0 AND "score" <= 10))"},
             {"geo_polygon", field("Area", FieldType::GeoPolygon),
              R"("area" geometry(Geometry,4326) CHECK ("area" IS NULL OR ST_GeometryType("area") IN ('ST_Polygon', 'ST_MultiPolygon')))"},
             {"geo_point", field("At", FieldType::GeoPoint, true),
              R"("at" geometry(Geometry,4326) NOT NULL CHECK ("at" IS NULL OR ST_GeometryType("at") IN ('ST_Point', 'ST_MultiPoint')))"},
             {"reference select", reference, R"("owner" UUID NOT NULL)"},
         }) {
        EXPECT_EQ(column_line(definition), line) << what;
    }
}

TEST(CreateTableSql, SystemFieldsGetNoColumn) {
    auto created = field("created_at", FieldType::Datetime);
    created.default_column = true;
    auto statements = ddl_builder::create_table_sql(kTable, {created, field("Title", FieldType::Text)}, kQuote);
    ASSERT_TRUE(statements);
    EXPECT_THAT(statements->front(), HasSubstr(R"("title" TEXT)"));
    EXPECT_THAT(statements->front(), Not(HasSubstr(R"("created_at")")));
}

TEST(CreateTableSql, RefusesWhatTheServerWouldRefuse) {
    auto zero_precision = field("Amount", FieldType::Decimal);
    zero_precision.validation = FieldValidation{};
    zero_precision.validation->precision = 0;
    auto nul_option = field("status", FieldType::Select);
    nul_option.options = std::vector<std::string>{std::string("a\0b", 3)};

    struct Case {
        const char* what;
        ddl_builder::FieldDefinitions fields;
        const char* message_part;
    };
    for (const auto& [what, fields, message_part] : std::initializer_list<Case>{
             {"empty name", {field("", FieldType::Text)}, "empty name"},
             {"shared column", {field("Title!", FieldType::Text), field("title?", FieldType::Text)},
              "Fields 'Title!' and 'title?' would share the column 'title_'"},
             {"case only", {field("Title", FieldType::Text), field("TITLE", FieldType::Number)}, "share the column"},
             {"zero precision", {zero_precision}, "precision or scale"},
             {"NUL in an option", {nul_option}, "cannot be stored"},
         }) {
        auto statements = ddl_builder::create_table_sql(kTable, fields, kQuote);
        ASSERT_FALSE(statements) << what;
        EXPECT_EQ(statements.error().kind(), error::ErrorKind::BadRequest) << what;
        EXPECT_THAT(statements.error().message(), HasSubstr(message_part)) << what;
    }
}

TEST(ColumnStatements, AddAndDropQuoteTheColumn) {
    auto added = ddl_builder::column_definition(kTable, field("User", FieldType::Integer, true));
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, R"(ALTER TABLE et_1b4e28ba ADD COLUMN IF NOT EXISTS "user" INTEGER;)");
    EXPECT_FALSE(ddl_builder::column_definition(kTable, field("", FieldType::Text)));
    EXPECT_EQ(ddl_builder::drop_column_sql(kTable, "order"), R"(ALTER TABLE et_1b4e28ba DROP COLUMN IF EXISTS "order";)");
    EXPECT_EQ(ddl_builder::drop_table_sql(kTable), "DROP TABLE IF EXISTS et_1b4e28ba CASCADE;");
}

TEST(AddConstraintSql, OnlyReferencesWhoseTargetHasATable) {
    auto owner = field("Owner", FieldType::Text);
    owner.reference_entity_type_id = kOtherTypeId;
    auto stranger = field("Elsewhere", FieldType::Text);
    stranger.reference_entity_type_id = kTypeId;
    ddl_builder::FieldDefinitions fields = {field("Title", FieldType::Text), owner, stranger};

    EXPECT_TRUE(ddl_builder::add_constraint_sql(kTable, fields, {}).empty());
    auto target = NativeTable::for_entity_type(kOtherTypeId);
    auto statements = ddl_builder::add_constraint_sql(kTable, fields, {{kOtherTypeId, target}});
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_THAT(statements[0], HasSubstr("conname = 'fk_et_1b4e28ba_owner'"));
    EXPECT_THAT(statements[0],
                HasSubstr(R"(ADD CONSTRAINT "fk_et_1b4e28ba_owner" FOREIGN KEY ("owner") REFERENCES et_9c0ffee0(row_id) ON DELETE SET NULL)"));
}

TEST(AddConstraintSql, LongNamesStayWithinTheIdentifierLimitAndApart) {
    auto first = ddl_builder::foreign_key_name(kTable, std::string(60, 'x') + "1");
    auto second = ddl_builder::foreign_key_name(kTable, std::string(60, 'x') + "2");
    EXPECT_LE(first.size(), ddl_builder::kMaxIdentifierBytes);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, ddl_builder::foreign_key_name(kTable, std::string(60, 'x') + "1"));
}

TEST(DiffFieldDefinitions, ComparesNamesExactlyAndSkipsSystemFields) {
    auto uid = field("uid", FieldType::Uid);
    uid.default_column = true;
    auto changed_notes = field("Notes", FieldType::RichText, true);
    ddl_builder::FieldDefinitions old_fields = {uid, field("Title", FieldType::Text), field("Notes", FieldType::Text),
                                                field("Gone", FieldType::Number)};
    ddl_builder::FieldDefinitions new_fields = {field("title", FieldType::Text), changed_notes,
                                                field("Added", FieldType::Date)};

    auto diff = ddl_builder::diff_field_definitions(old_fields, new_fields);
    ASSERT_EQ(diff.added.size(), 2u);
    EXPECT_EQ(diff.added[0].name, "title");
    EXPECT_EQ(diff.added[1].name, "Added");
    EXPECT_EQ(diff.removed, (std::vector<std::string>{"Title", "Gone"}));

    // Title and title share a column: dropping it would lose the values of
    // the field that stays.
    EXPECT_EQ(ddl_builder::columns_to_drop(old_fields, new_fields), std::vector<std::string>{"gone"});
}

TEST(TableNameFor, IsEtAndTheFirstEightHexDigits) {
    EXPECT_EQ(ddl_builder::table_name_for(kTypeId).name(), "et_1b4e28ba");
    EXPECT_EQ(NativeTable::fallback_for_entity_type(kTypeId).name(), "et_1b4e28ba2fa111d2883f0016d3cca427");
}

}  // namespace
