// Row validation against a real server: every value that passes validation
// is stored by a type's own table and by the shared JSONB table alike, and
// what the own table gives back passes again; a value the database refuses
// comes back as a bad request naming the field.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/entity_row_validation.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/row_storage.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services;
using entity_row_service::row_write_error;
using entity_row_service::validate_row_data;
using entity_type_service::EntityTypeId;
using entity_type_service::UserId;
using Json = nlohmann::json;
using models::entity_type::FieldDefinitions;

class RowValidationDbTest : public support::MigratedDatabase {
protected:
    Uuid new_user() {
        return *Uuid::parse(
            value("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id"));
    }

    models::EntityType native_type(const Uuid& user, const std::string& name, const Json& definitions) {
        models::CreateEntityTypeRequest request{name, std::nullopt, definitions};
        auto created = entity_type_service::create_entity_type(pool(), UserId(user), request, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        EXPECT_TRUE(created && created->table_name);
        return created ? *created : models::EntityType{};
    }

    // A type of the shared JSONB table: one without a table name.
    models::EntityType legacy_type(const Uuid& user, const std::string& name, const Json& definitions) {
        auto id = value(
            "INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1, $2, $3::jsonb) "
            "RETURNING entity_type_id",
            user, name, definitions);
        auto type =
            entity_type_service::get_entity_type(pool(), UserId(user), EntityTypeId(*Uuid::parse(id)));
        EXPECT_TRUE(type) << type.error().fmt();
        return type ? *type : models::EntityType{};
    }

    row_storage::TypeStorage storage_of(const models::EntityType& type) {
        auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
        EXPECT_TRUE(fields);
        auto storage = row_storage::storage_for(type, fields ? *fields : FieldDefinitions{});
        EXPECT_TRUE(storage) << storage.error().fmt();
        return storage ? *storage : row_storage::TypeStorage{type.entity_type_id, std::nullopt, {}};
    }

    // The error of one statement on a native table; nullopt when it succeeds.
    template <class... Args>
    std::optional<AppError> refusal(const std::string& statement, const Args&... args) {
        auto connection = pool().acquire();
        if (!connection) return connection.error();
        auto result = (*connection)->execute(statement, args...);
        if (result) return std::nullopt;
        return result.error();
    }
};

TEST_F(RowValidationDbTest, ValuesThatPassAreStoredByBothStoragesAndReadBackValid) {
    struct Case {
        std::string field;  // a field definition, name and kind included
        std::vector<Json> values;
    };
    const std::vector<Case> cases = {
        {R"({"name":"Text","field_type":"text"})",
         {"plain", 42, Json::parse(R"({"k":"v"})"), true}},
        {R"({"name":"Rich","field_type":"rich_text"})", {"<b>x</b>"}},
        {R"({"name":"Code","field_type":"code","validation":{"pattern":"^[a-z]+$"}})", {"abc"}},
        {R"({"name":"Email","field_type":"email"})", {"ann@example.org"}},
        {R"({"name":"Url","field_type":"url"})", {"http://"}},
        {R"({"name":"Image","field_type":"image_url"})", {"https://example.org/a.png"}},
        {R"({"name":"File","field_type":"file_url"})", {"https://example.org/a.pdf"}},
        {R"({"name":"Phone","field_type":"phone"})", {"", "+1 (555) 123-4567"}},
        {R"({"name":"Number","field_type":"number"})",
         {0.30000000000000004, -1e300, "12.5", ".5", "-0", Json(9223372036854775807LL),
          Json(18446744073709551615ULL)}},
        {R"({"name":"Integer","field_type":"integer"})",
         {2147483647, -2147483648LL, 5.0, "+42", "-2147483648", "007"}},
        {R"({"name":"Decimal","field_type":"decimal"})", {9999999999.99, -9999999999.994, "12.345", 0}},
        {R"({"name":"Small","field_type":"decimal","validation":{"precision":2,"scale":2}})",
         {0.99, -0.99, "0.994"}},
        {R"({"name":"Tiny","field_type":"decimal","validation":{"precision":2,"scale":5}})", {0.00099}},
        {R"({"name":"Price","field_type":"currency"})", {123.456, 9999999999.99}},
        {R"({"name":"Share","field_type":"percentage"})", {100, 0, 33.3, "50"}},
        {R"({"name":"Stars","field_type":"rating"})", {0, 5}},
        {R"({"name":"Ten","field_type":"rating","validation":{"rating_max":10}})", {10}},
        {R"({"name":"Done","field_type":"boolean"})", {true, false, "true", "false"}},
        {R"({"name":"Day","field_type":"date"})", {"2024-02-29", "0001-01-01", "9999-12-31"}},
        {R"({"name":"At","field_type":"datetime"})",
         {"2024-06-30T10:00:00Z", "2024-06-30t10:00:00.123456789z", "2024-06-30 10:00:00+15:59",
          "0001-01-01T00:00:00-15:59", "9999-12-31T23:59:59Z"}},
        {R"({"name":"Clock","field_type":"time"})", {"00:00", "23:59:59"}},
        {R"({"name":"Span","field_type":"duration"})", {"0:00:00", "100:00:00", "2562047787:59:59"}},
        {R"({"name":"Hue","field_type":"color"})", {"#FF0000"}},
        {R"({"name":"Blob","field_type":"json"})",
         {Json::parse(R"({"a":[1,{"b":null}]})"), "[1, 2]", 1e300, Json::array({1})}},
        {R"({"name":"Status","field_type":"select","options":["open","closed","it's"]})", {"open", "it's"}},
        {R"({"name":"Label","field_type":"select","options":["a"],"allow_new_options":true})", {"zzz"}},
        {R"({"name":"Picks","field_type":"multi_select","options":["a","b"]})",
         {Json::array({"a", "b"}), "a", Json::array()}},
        {R"({"name":"Free","field_type":"multi_select"})",
         {Json::array({"x"}), "{\"quoted\"}",
          Json::array({"a,b", "c\"d", "e\\f", "NULL", "{}"})}},
        {R"({"name":"Tags","field_type":"tags"})",
         {Json::array({"x", "y"}), Json::array(), Json::array({"ü ß"})}},
        {R"({"name":"Where","field_type":"geo_point"})",
         {Json::parse(R"({"lat":-90,"lng":180})"),
          Json::parse(R"({"lat":52.52,"lng":13.405,"label":"Berlin"})")}},
        {R"({"name":"Route","field_type":"geo_line"})",
         {Json::parse(R"({"type":"LineString","coordinates":[[13.4,52.5],[2.35,48.86]]})"),
          Json::parse(R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3]]]})")}},
        {R"({"name":"Area","field_type":"geo_polygon"})",
         {Json::parse(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})"),
          Json::parse(R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]})")}},
        {R"({"name":"Band","field_type":"range"})",
         {Json::parse(R"({"min":1,"max":1})"), Json::parse(R"({"min":-1.5,"max":1e21})"),
          Json::parse(R"({"min":0.1,"max":0.30000000000000004})")}},
        {R"({"name":"Repeat","field_type":"rrule"})", {"FREQ=DAILY;INTERVAL=2"}},
        {R"({"name":"Doc","field_type":"file_reference"})", {"x", Json::parse(R"({"id":1})")}},
    };
    Json definitions = Json::array();
    for (const auto& test_case : cases) {
        auto definition = Json::parse(test_case.field);
        definition["required"] = false;
        definitions.push_back(definition);
    }
    auto user = new_user();
    auto native = storage_of(native_type(user, "Everything", definitions));
    auto legacy = storage_of(legacy_type(user, "Everything (JSONB)", definitions));
    ASSERT_TRUE(native.is_native());
    ASSERT_FALSE(legacy.is_native());
    ASSERT_EQ(native.fields.size(), cases.size());

    for (const auto& [field, values] : cases) {
        auto name = Json::parse(field)["name"].get<std::string>();
        for (const auto& value : values) {
            Json data = {{name, value}};
            auto context = name + " = " + data.dump(-1, ' ', false, Json::error_handler_t::replace);
            auto valid = validate_row_data(native.fields, data);
            ASSERT_TRUE(valid) << context << ": " << valid.error().message();

            auto stored = row_storage::insert_row(row_storage::DbHandle::borrow(pool()), native, user, {.source = "user", .data = data});
            ASSERT_TRUE(stored) << context << ": " << stored.error().fmt();
            auto again = validate_row_data(native.fields, stored->data);
            EXPECT_TRUE(again) << context << " read back as " << stored->data.dump() << ": "
                               << again.error().message();

            auto shared = row_storage::insert_row(row_storage::DbHandle::borrow(pool()), legacy, user, {.source = "user", .data = data});
            EXPECT_TRUE(shared) << context << ": " << shared.error().fmt();
        }
    }
}

TEST_F(RowValidationDbTest, DatabaseRefusalsBecomeBadRequestsNamingTheField) {
    auto user = new_user();
    auto people =
        native_type(user, "People", Json::parse(R"([{"name":"Name","field_type":"text","required":false}])"));
    const std::string long_name(60, 'k');
    Json definitions = {
        {{"name", "Title"}, {"field_type", "text"}, {"required", true}},
        {{"name", "Status"}, {"field_type", "select"}, {"required", false}, {"options", {"open", "closed"}}},
        {{"name", "Stars"}, {"field_type", "rating"}, {"required", false}},
        {{"name", "Owner"},
         {"field_type", "text"},
         {"required", false},
         {"reference_entity_type_id", people.entity_type_id.to_string()}},
        {{"name", long_name}, {"field_type", "select"}, {"required", false}, {"options", {"x"}}},
    };
    auto tasks = storage_of(native_type(user, "Tasks", definitions));
    ASSERT_TRUE(tasks.is_native());
    const auto& table = tasks.table->name();
    auto insert = [&](const std::string& column, const std::string& cast) {
        return fmt::format("INSERT INTO {} (user_id, \"title\", {}) VALUES ($1, 'x', $2{})", table,
                           db::quote_ident(ddl_builder::sanitize_column_name(column)), cast);
    };

    struct Case {
        std::string column, cast, value, sqlstate, message;
    };
    for (const auto& [column, cast, value, sqlstate, message] : std::initializer_list<Case>{
             {"Status", "", "archived", "23514",
              "Validation failed: Status: Value is not one of the allowed options: [open, closed]"},
             {"Stars", "::int", "9", "23514", "Validation failed: Stars: Rating must be between 0 and 5"},
             // PostgreSQL cuts the CHECK's name short for a long column.
             {long_name, "", "y", "23514",
              "Validation failed: " + long_name + ": Value is not one of the allowed options: [x]"},
             {"Owner", "::uuid", "9c0ffee0-0000-4000-8000-000000000001", "23503",
              "Validation failed: Owner: Referenced row does not exist"},
             {"Owner", "::uuid", "Alice", "22P02",
              "Validation failed: invalid input syntax for type uuid: \"Alice\""},
             {"Stars", "::int", "2147483648", "22003",
              "Validation failed: value \"2147483648\" is out of range for type integer"},
             // JSONB has no form for the NUL its escape spells.
             {"Status", "::jsonb::text", R"({"k":"\u0000"})", "22P05",
              "Validation failed: unsupported Unicode escape sequence"},
         }) {
        auto error = refusal(insert(column, cast), user, value);
        ASSERT_TRUE(error) << column << " = " << value << " was stored";
        ASSERT_NE(error->db_error(), nullptr) << error->fmt();
        EXPECT_EQ(error->db_error()->sqlstate, sqlstate) << error->fmt();
        auto mapped = row_write_error(*error, tasks.fields, Json{{column, value}});
        EXPECT_EQ(error::http_status(mapped.kind()), 400) << mapped.fmt();
        EXPECT_EQ(mapped.message(), message);
    }

    // A required column left empty: named from the written data.
    auto missing =
        refusal(fmt::format("INSERT INTO {} (user_id, \"status\") VALUES ($1, 'open')", table), user);
    ASSERT_TRUE(missing);
    auto mapped = row_write_error(*missing, tasks.fields, Json{{"Status", "open"}});
    EXPECT_EQ(mapped.kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(mapped.message(), "Validation failed: Title: Value is required");

    // Not a refusal of a value: unchanged.
    auto other = refusal("SELECT * FROM et_00000000");
    ASSERT_TRUE(other);
    EXPECT_EQ(row_write_error(*other, tasks.fields).kind(), error::ErrorKind::Database);
}

}  // namespace
