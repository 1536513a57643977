// Row storage on a real PostgreSQL with PostGIS: a type's own table made by
// the DDL builder holds every field kind and gives each value back in its
// JSON form; the same operations on a native and on a shared-table type give
// the same rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <barrier>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <string>

#include "entities/ddl_builder.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_storage.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services;
using models::EntityRow;
using models::FieldDefinition;
using models::FieldType;
using Json = nlohmann::json;
using testing::HasSubstr;

namespace rs = row_storage;
using Fields = models::entity_type::FieldDefinitions;
namespace qb = query_builder;

FieldDefinition field(std::string name, FieldType type) {
    FieldDefinition definition;
    definition.name = std::move(name);
    definition.field_type = type;
    return definition;
}

TEST(NativeTableName, AcceptsOnlyTheProgramsOwnForms) {
    for (auto name : {"et_1b4e28ba", "et_1b4e28ba2fa111d2883f0016d3cca427"})
        EXPECT_TRUE(NativeTable::from_stored(name)) << name;
    for (auto name : {"et_1234567g", "et_12345678; drop", "custom_entity_rows", "ET_12345678", "et_1234567",
                      "et_123456789", "et_1234567\n", "", "et_ABCDEF12"}) {
        auto table = NativeTable::from_stored(name);
        ASSERT_FALSE(table) << name;
        EXPECT_EQ(table.error().kind(), error::ErrorKind::Internal);
    }
}

TEST(ColumnValues, ConvertAndBindWithoutValidating) {
    struct Case {
        const char* what;
        FieldType type;
        bool is_reference;
        Json in, out;
    };
    for (const auto& [what, type, is_reference, in, out] : std::initializer_list<Case>{
             {"point", FieldType::GeoPoint, false, {{"lat", 1}, {"lng", 2.5}},
              {{"type", "Point"}, {"coordinates", {2.5, 1}}}},
             {"point, long names", FieldType::GeoPoint, false, {{"lat", 1}, {"longitude", 2}},
              {{"type", "Point"}, {"coordinates", {2, 1}}}},
             {"point, lat a string", FieldType::GeoPoint, false, {{"lat", "1"}, {"latitude", 1}, {"lng", 2}},
              {{"lat", "1"}, {"latitude", 1}, {"lng", 2}}},
             {"range", FieldType::Range, false, {{"min", 1}, {"max", 52.0}}, "[1,52]"},
             {"range, fraction", FieldType::Range, false, {{"min", 13.405}, {"max", 20}}, "[13.405,20]"},
             {"range, min only", FieldType::Range, false, {{"min", 1}}, {{"min", 1}}},
             {"reference list", FieldType::Text, true, {"a", "b"}, "a"},
             {"reference, empty list", FieldType::Text, true, Json::array(), nullptr},
             {"reference object", FieldType::Text, true, {{"id", "a"}}, {{"id", "a"}}},
             {"plain text", FieldType::Text, false, "x", "x"},
         }) {
        EXPECT_EQ(qb::json_to_column_value(type, in, is_reference), out) << what;
    }

    struct Binding {
        const char* what;
        FieldType type;
        Json value;
        std::optional<std::string> text;
    };
    for (const auto& [what, type, value, text] : std::initializer_list<Binding>{
             {"null", FieldType::Text, nullptr, std::nullopt},
             {"tags", FieldType::Tags, {"x", "y z"}, R"({"x","y z"})"},
             {"one tag", FieldType::MultiSelect, "a\"b\\c", R"({"a\"b\\c"})"},
             {"whole number", FieldType::Number, 3, "3"},
             {"fraction", FieldType::Number, 3.5, "3.5"},
             {"boolean", FieldType::Boolean, true, "true"},
             {"object as text", FieldType::Text, {{"b", 1}, {"a", 2}}, R"({"a":2,"b":1})"},
             // The six characters of the escape, not a NUL: kept as written.
             {"escape text in json", FieldType::Json, {{"k", "\\u0000"}}, R"({"k":"\\u0000"})"},
         }) {
        auto bound = qb::bind_column_value("Field", type, value);
        ASSERT_TRUE(bound) << what << ": " << bound.error().fmt();
        EXPECT_EQ(bound->value, text) << what;
    }

    // Nothing is cut or replaced to make a value fit its column.
    struct Refusal {
        const char* what;
        FieldType type;
        Json value;
        const char* message;
    };
    for (const auto& [what, type, value, message] : std::initializer_list<Refusal>{
             {"NUL in text", FieldType::Text, std::string("a\0b", 3),
              "Field 'Field' contains a NUL character, which cannot be stored"},
             {"NUL in json",
              FieldType::Json,
              {{"k", std::string("a\0b", 3)}},
              "Field 'Field.k' contains a NUL character, which cannot be stored"},
             {"NUL in an object bound as text",
              FieldType::Text,
              {{std::string("k\0", 2), 1}},
              "Field 'Field.k\\u0000' contains a NUL character, which cannot be stored"},
             {"NUL in a tag",
              FieldType::Tags,
              {"x", std::string("\0", 1)},
              "Field 'Field[1]' contains a NUL character, which cannot be stored"},
             {"number among tags",
              FieldType::Tags,
              {"x", 1},
              "Field 'Field[1]' is a JSON number, but the field's list holds only texts"},
             {"null among choices",
              FieldType::MultiSelect,
              {nullptr},
              "Field 'Field[0]' is a JSON null, but the field's list holds only texts"},
             {"list among choices",
              FieldType::MultiSelect,
              {"a", {"b"}},
              "Field 'Field[1]' is a JSON array, but the field's list holds only texts"},
         }) {
        auto bound = qb::bind_column_value("Field", type, value);
        ASSERT_FALSE(bound) << what << " bound as " << bound->value.value_or("NULL");
        EXPECT_EQ(bound.error().kind(), error::ErrorKind::BadRequest) << what;
        EXPECT_EQ(bound.error().message(), message) << what;
    }
}

class NativeStorageTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        other_user_ = new_user();
    }

    // A type row of the user and, for a native type, its table built by the
    // DDL builder with the server's own literal quoting.
    models::EntityType create_type(const Fields& fields, bool is_native) {
        models::EntityType type;
        type.user_id = user_;
        type.name = "Things";
        type.entity_type_id = *Uuid::parse(
            value("INSERT INTO custom_entity_types (user_id, name) VALUES ($1, 'Things') RETURNING entity_type_id",
                  user_));
        if (!is_native) return type;
        auto conn = pool().acquire();
        EXPECT_TRUE(conn);
        auto table = choose_native_table(**conn, type.entity_type_id);
        EXPECT_TRUE(table) << table.error().fmt();
        auto statements = ddl_builder::create_table_sql(*table, fields, ddl_builder::literal_quoter(**conn));
        EXPECT_TRUE(statements) << statements.error().fmt();
        for (const auto& statement : *statements) {
            auto created = (*conn)->execute(statement);
            EXPECT_TRUE(created) << statement << "\n" << created.error().fmt();
        }
        EXPECT_TRUE(
            (*conn)->execute("UPDATE custom_entity_types SET table_name = $1 WHERE entity_type_id = $2",
                             table->name(), type.entity_type_id));
        type.table_name = table->name();
        return type;
    }

    rs::TypeStorage storage(const models::EntityType& type, Fields fields) {
        auto storage = rs::storage_for(type, std::move(fields));
        EXPECT_TRUE(storage) << storage.error().fmt();
        return *storage;
    }

    EntityRow insert(const rs::TypeStorage& storage, Json data, std::optional<std::string> document = std::nullopt) {
        auto row = rs::insert_row(rs::DbHandle::borrow(pool()), storage, user_,
                                  {"user", std::move(data), Json::object(), document});
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? *row : EntityRow{};
    }

    Uuid user_, other_user_;
};

// One field of every kind, named so that reserved words and system names
// are among them.
struct KindCase {
    const char* name;
    FieldType type;
    Json in;
    Json out;
};

const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {"Title", FieldType::Text, "Hello", "Hello"},
        {"Weight", FieldType::Number, 2.5, 2.5},
        {"Due", FieldType::Date, "2026-03-01", "2026-03-01"},
        {"Starts", FieldType::Datetime, "2026-03-01T10:00:00.5+02:00", "2026-03-01T08:00:00.500+00:00"},
        {"Done", FieldType::Boolean, true, true},
        {"Status", FieldType::Select, "back\\slash", "back\\slash"},
        {"Ref", FieldType::Uid, "0b7e9a52-3f41-4c55-9d6f-2c1e0a6b8d11", "0b7e9a52-3f41-4c55-9d6f-2c1e0a6b8d11"},
        {"User", FieldType::Integer, 42, 42},
        {"Amount", FieldType::Decimal, 12.5, "12.50"},
        {"Price", FieldType::Currency, "19.99", "19.99"},
        {"Share", FieldType::Percentage, 50, 50.0},
        {"Labels", FieldType::MultiSelect, {"a", "it's"}, {"a", "it's"}},
        {"Mail", FieldType::Email, "a@b.example", "a@b.example"},
        {"Site", FieldType::Url, "https://x.example", "https://x.example"},
        {"Phone", FieldType::Phone, "+1 555", "+1 555"},
        {"Notes", FieldType::RichText, "line\nnext", "line\nnext"},
        {"Stars", FieldType::Rating, 4, 4},
        {"Extra", FieldType::Json, {{"b", 1}, {"a", {true, nullptr}}}, {{"a", {true, nullptr}}, {"b", 1}}},
        {"Spent", FieldType::Duration, "100:30:05", "100:30:05"},
        {"At", FieldType::Time, "09:05", "09:05:00"},
        {"Colour", FieldType::Color, "#FF0000", "#FF0000"},
        {"No", FieldType::AutoIncrement, 7, 7},
        {"Snippet", FieldType::Code, "x = 1", "x = 1"},
        {"Picture", FieldType::ImageUrl, "https://x.example/a.png", "https://x.example/a.png"},
        {"Attachment", FieldType::FileUrl, "https://x.example/a.pdf", "https://x.example/a.pdf"},
        {"Place", FieldType::GeoPoint, {{"lat", 52.52}, {"lng", 13.405}}, {{"lat", 52.52}, {"lng", 13.405}}},
        {"Route", FieldType::GeoLine, Json::parse(R"({"type":"LineString","coordinates":[[13.4,52.5],[13.5,52.6]]})"),
         Json::parse(R"({"type":"LineString","coordinates":[[13.4,52.5],[13.5,52.6]]})")},
        {"Area", FieldType::GeoPolygon,
         Json::parse(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})"),
         Json::parse(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})")},
        {"Tags", FieldType::Tags, "solo", {"solo"}},
        {"Span", FieldType::Range, {{"min", 1}, {"max", 5.5}}, {{"max", 5.5}, {"min", 1}}},
        {"Repeat", FieldType::Rrule, "FREQ=WEEKLY;BYDAY=MO", "FREQ=WEEKLY;BYDAY=MO"},
        {"File", FieldType::FileReference, "files/a.txt", "files/a.txt"},
        {"Order", FieldType::Text, "first", "first"},
        {"Source", FieldType::Text, "a field, not the system column", "a field, not the system column"},
    };
    return cases;
}

Fields every_kind_fields() {
    Fields fields;
    for (const auto& kind : kind_cases()) {
        auto definition = field(kind.name, kind.type);
        if (kind.type == FieldType::Select) definition.options = std::vector<std::string>{"it's", "back\\slash"};
        fields.push_back(std::move(definition));
    }
    auto owner = field("Owner", FieldType::Text);
    owner.reference_entity_type_id = Uuid::new_v4();
    fields.push_back(owner);
    return fields;
}

Json every_kind_data() {
    Json data = Json::object();
    for (const auto& kind : kind_cases()) data[kind.name] = kind.in;
    data["Owner"] = {"5f0c1d8e-7a4b-4c1e-9f2d-3b6a8e1c0d42", "6a1b2c3d-0000-4000-8000-000000000000"};
    return data;
}

TEST_F(NativeStorageTest, EveryKindIsWrittenAndReadBack) {
    auto fields = every_kind_fields();
    auto type = create_type(fields, true);
    auto store = storage(type, fields);
    std::set<FieldType> kinds;
    for (const auto& kind : kind_cases()) kinds.insert(kind.type);
    ASSERT_EQ(kinds.size(), models::kFieldTypeCount);

    auto inserted = insert(store, every_kind_data());
    auto blank = insert(store, Json::object());
    auto updated =
        rs::update_row(rs::DbHandle::borrow(pool()), store, user_, blank.row_id, {every_kind_data()});
    ASSERT_TRUE(updated) << updated.error().fmt();
    auto read = rs::get_row(rs::DbHandle::borrow(pool()), store, user_, inserted.row_id);
    ASSERT_TRUE(read) << read.error().fmt();

    for (const auto* row : {&inserted, &*updated, &*read}) {
        for (const auto& [name, type, in, out] : kind_cases()) {
            ASSERT_TRUE(row->data.contains(name)) << name;
            EXPECT_EQ(row->data[name].dump(), out.dump()) << name << " (kind " << static_cast<int>(type) << ")";
        }
        EXPECT_EQ(row->data["Owner"], "5f0c1d8e-7a4b-4c1e-9f2d-3b6a8e1c0d42");
        EXPECT_EQ(row->source, "user");
    }
    // Geometry is stored in the column's reference system, not as a bare point.
    EXPECT_EQ(value(fmt::format("SELECT ST_SRID(\"place\") || ' ' || ST_GeometryType(\"place\") FROM {} "
                                "WHERE row_id = $1",
                                *type.table_name),
                    inserted.row_id),
              "4326 ST_Point");
}

TEST_F(NativeStorageTest, GeometryTakesGeoJsonAndThePointForms) {
    auto fields = Fields{field("Place", FieldType::GeoPoint),
                                                    field("Route", FieldType::GeoLine)};
    auto store = storage(create_type(fields, true), fields);

    struct Case {
        const char* what;
        Json data;
        Json place;
    };
    for (const auto& [what, data, place] : std::initializer_list<Case>{
             {"lat/lng", {{"Place", {{"lat", -33.5}, {"lng", 151}}}}, {{"lat", -33.5}, {"lng", 151}}},
             {"latitude/longitude", {{"Place", {{"latitude", 1}, {"longitude", 2}}}}, {{"lat", 1}, {"lng", 2}}},
             {"GeoJSON point", {{"Place", Json::parse(R"({"type":"Point","coordinates":[2,1]})")}},
              {{"lat", 1}, {"lng", 2}}},
             {"multipoint stays GeoJSON", {{"Place", Json::parse(R"({"type":"MultiPoint","coordinates":[[2,1],[3,4]]})")}},
              Json::parse(R"({"type":"MultiPoint","coordinates":[[2,1],[3,4]]})")},
         }) {
        auto row = rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {"user", data});
        ASSERT_TRUE(row) << what << ": " << row.error().fmt();
        EXPECT_EQ(row->data["Place"], place) << what;
    }

    // The column's CHECK keeps each geo kind to its geometries.
    auto refused =
        rs::insert_row(rs::DbHandle::borrow(pool()), store, user_,
                       {"user", {{"Route", Json::parse(R"({"type":"Point","coordinates":[1,2]})")}}});
    ASSERT_FALSE(refused);
    // A refused value keeps the server's code for the row service to map.
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Database);
    ASSERT_NE(refused.error().db_error(), nullptr);
    EXPECT_EQ(refused.error().db_error()->sqlstate.substr(0, 2), "23");
    EXPECT_THAT(refused.error().message(), HasSubstr("Native INSERT failed on " + store.table->name()));
}

TEST_F(NativeStorageTest, DurationsKeepHoursUncapped) {
    auto fields = Fields{field("Spent", FieldType::Duration)};
    auto store = storage(create_type(fields, true), fields);
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : std::initializer_list<Case>{{"1:30:00", "1:30:00"},
                                                      {"01:30:00", "1:30:00"},
                                                      {"0:00:30", "0:00:30"},
                                                      {"36:00:00", "36:00:00"},
                                                      {"0:00:01.25", "0:00:01.250"},
                                                      {"2 days 03:00:00", "51:00:00"}}) {
        auto row = rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {"user", {{"Spent", in}}});
        ASSERT_TRUE(row) << in << ": " << row.error().fmt();
        EXPECT_EQ(row->data["Spent"], out) << in;
    }
}

TEST_F(NativeStorageTest, ReadsPassOverColumnsThatAreMissingOrOfAnotherType) {
    auto fields = Fields{field("Title", FieldType::Text), field("Count", FieldType::Integer)};
    auto type = create_type(fields, true);
    auto row = insert(storage(type, fields), {{"Title", "t"}, {"Count", 3}});

    // The definitions moved on without the table: a new field without its
    // column, and Title now claiming to be a date.
    auto changed = Fields{field("Title", FieldType::Date), field("Count", FieldType::Integer),
                                                     field("Ghost", FieldType::Text)};
    auto read = rs::get_row(rs::DbHandle::borrow(pool()), storage(type, changed), user_, row.row_id);
    ASSERT_TRUE(read) << read.error().fmt();
    EXPECT_EQ(read->data, Json({{"Count", 3}}));
}

TEST_F(NativeStorageTest, ClosedSelectOptionsAreEnforcedByTheServerQuotedCheck) {
    auto status = field("Status", FieldType::Select);
    status.options = std::vector<std::string>{"it's", "back\\slash", "'); DROP TABLE users; --"};
    auto fields = Fields{status};
    auto store = storage(create_type(fields, true), fields);

    for (auto option : {"it's", "back\\slash", "'); DROP TABLE users; --"})
        EXPECT_TRUE(
            rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {"user", {{"Status", option}}}))
            << option;
    auto refused = rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {"user", {{"Status", "its"}}});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("check constraint"));
    EXPECT_EQ(value("SELECT count(*) FROM users WHERE user_id = $1", user_), "1");
}

TEST_F(NativeStorageTest, ATakenTableNameGivesTheFallbackNeverASharedTable) {
    auto type_id = Uuid::new_v4();
    auto usual = NativeTable::for_entity_type(type_id);
    sql(fmt::format("CREATE TABLE {} (x int)", usual.name()));

    auto conn = pool().acquire();
    ASSERT_TRUE(conn);
    auto chosen = choose_native_table(**conn, type_id);
    ASSERT_TRUE(chosen) << chosen.error().fmt();
    EXPECT_EQ(*chosen, NativeTable::fallback_for_entity_type(type_id));

    // The builder's CREATE TABLE has no IF NOT EXISTS: a lost race fails.
    auto statements = ddl_builder::create_table_sql(usual, {}, ddl_builder::literal_quoter(**conn));
    ASSERT_TRUE(statements);
    EXPECT_FALSE((*conn)->execute(statements->front()));
}

// The same fields on a native type and on a shared-table type.
class BothStoragesTest : public NativeStorageTest {
protected:
    Fields fields_ = {field("Title", FieldType::Text), field("Count", FieldType::Integer),
                                                  field("Done", FieldType::Boolean), field("Tags", FieldType::Tags)};
};

// The parts of two rows that do not depend on where they are stored.
Json comparable(const EntityRow& row) {
    return {{"data", row.data}, {"source", row.source}, {"field_metadata", row.field_metadata},
            {"document", row.document ? Json(*row.document) : Json()}};
}

TEST_F(BothStoragesTest, GiveTheSameRowsThroughEveryOperation) {
    auto native = storage(create_type(fields_, true), fields_);
    auto shared = storage(create_type(fields_, false), fields_);
    ASSERT_TRUE(native.is_native());
    ASSERT_FALSE(shared.is_native());

    Json data = {{"Title", "A"}, {"Count", 3}, {"Done", true}, {"Tags", {"x", "y"}}};
    Json metadata = {{"Title", {{"source", "human"}}}};
    std::map<const rs::TypeStorage*, EntityRow> stored;
    for (const auto* store : {&native, &shared}) {
        auto row =
            rs::insert_row(rs::DbHandle::borrow(pool()), *store, user_, {"agent", data, metadata, "# doc"});
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->entity_type_id, store->entity_type_id);
        EXPECT_EQ(row->user_id, user_);
        EXPECT_EQ(row->created_at, row->updated_at);
        stored[store] = *row;
        insert(*store, {{"Title", "B"}});
        // Another user's row, never seen below.
        ASSERT_TRUE(rs::insert_row(rs::DbHandle::borrow(pool()), *store, other_user_,
                                   {"user", {{"Title", "theirs"}}}));
    }
    EXPECT_EQ(comparable(stored[&native]), comparable(stored[&shared]));

    for (const auto* store : {&native, &shared}) {
        const auto& row = stored[store];
        auto read = rs::get_row(rs::DbHandle::borrow(pool()), *store, user_, row.row_id);
        ASSERT_TRUE(read) << read.error().fmt();
        EXPECT_EQ(comparable(*read), comparable(row));
        EXPECT_EQ(read->created_at, row.created_at);

        auto listed = rs::list_rows(rs::DbHandle::borrow(pool()), *store, user_);
        ASSERT_TRUE(listed) << listed.error().fmt();
        ASSERT_EQ(listed->size(), 2u);
        EXPECT_EQ((*listed)[0].data["Title"], "B") << "newest first";
        auto page = rs::list_rows(rs::DbHandle::borrow(pool()), *store, user_, {.limit = 1, .offset = 1});
        ASSERT_TRUE(page);
        ASSERT_EQ(page->size(), 1u);
        EXPECT_EQ((*page)[0].row_id, row.row_id);
        EXPECT_EQ(rs::count_rows(rs::DbHandle::borrow(pool()), *store, user_), 2);

        // A merge: Title changes, Count is cleared, Done and Tags stay; the
        // metadata gains an entry, the document is replaced.
        auto changed = rs::update_row(rs::DbHandle::borrow(pool()), *store, user_, row.row_id,
                                      {.data = Json{{"Title", "A2"}, {"Count", nullptr}},
                                       .field_metadata = Json{{"Count", {{"source", "human"}}}},
                                       .document = "# new",
                                       .expected_updated_at = row.updated_at});
        ASSERT_TRUE(changed) << changed.error().fmt();
        EXPECT_EQ(changed->data["Title"], "A2");
        EXPECT_EQ(changed->data["Done"], true);
        EXPECT_EQ(changed->data["Tags"], Json({"x", "y"}));
        EXPECT_EQ(changed->field_metadata, Json({{"Count", {{"source", "human"}}}, {"Title", {{"source", "human"}}}}));
        EXPECT_EQ(changed->document, "# new");
        stored[store] = *changed;
    }
    // A null clears a native column, whose key is then absent; the shared
    // table stores the null itself.
    EXPECT_FALSE(stored[&native].data.contains("Count"));
    EXPECT_TRUE(stored[&shared].data["Count"].is_null());

    for (const auto* store : {&native, &shared}) {
        const auto& row = stored[store];
        for (const auto& user : {other_user_}) {
            auto foreign = rs::get_row(rs::DbHandle::borrow(pool()), *store, user, row.row_id);
            ASSERT_FALSE(foreign);
            EXPECT_EQ(foreign.error().kind(), error::ErrorKind::NotFound);
            EXPECT_EQ(
                rs::update_row(rs::DbHandle::borrow(pool()), *store, user, row.row_id, {Json{{"Title", "x"}}})
                    .error()
                    .kind(),
                error::ErrorKind::NotFound);
            EXPECT_EQ(rs::delete_row(rs::DbHandle::borrow(pool()), *store, user, row.row_id).error().kind(),
                      error::ErrorKind::NotFound);
        }
        ASSERT_TRUE(rs::delete_row(rs::DbHandle::borrow(pool()), *store, user_, row.row_id));
        auto gone = rs::get_row(rs::DbHandle::borrow(pool()), *store, user_, row.row_id);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message(), "not found");
        EXPECT_EQ(rs::delete_row(rs::DbHandle::borrow(pool()), *store, user_, row.row_id).error().kind(),
                  error::ErrorKind::NotFound);
        EXPECT_EQ(rs::count_rows(rs::DbHandle::borrow(pool()), *store, user_), 1);
    }
}

TEST_F(BothStoragesTest, TheVersionCheckIsPartOfTheUpdate) {
    using std::chrono::microseconds;
    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        auto row = insert(store, {{"Title", "A"}});
        // A copy that lost its microseconds still matches; one a millisecond
        // off is stale.
        struct Case {
            microseconds offset;
            bool passes;
        };
        for (auto [offset, passes] : std::initializer_list<Case>{{microseconds(1000), false},
                                                                {microseconds(-1000), false},
                                                                {microseconds(999), true},
                                                                {microseconds(-999), true}}) {
            auto current = rs::get_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id);
            ASSERT_TRUE(current);
            auto changed = rs::update_row(
                rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                {.data = Json{{"Title", "B"}}, .expected_updated_at = current->updated_at + offset});
            EXPECT_EQ(changed.has_value(), passes) << is_native << " " << offset.count();
            if (!passes) {
                EXPECT_EQ(changed.error().kind(), error::ErrorKind::Conflict);
                EXPECT_EQ(changed.error().message(), rs::kStaleRowMessage);
            }
        }
        // Two writers holding one version, one right after the other: the
        // second is stale even though the first wrote within the second.
        auto seen = rs::get_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id);
        ASSERT_TRUE(seen);
        ASSERT_TRUE(
            rs::update_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                           {.data = Json{{"Title", "first"}}, .expected_updated_at = seen->updated_at}));
        auto second =
            rs::update_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                           {.data = Json{{"Title", "second"}}, .expected_updated_at = seen->updated_at});
        ASSERT_FALSE(second) << is_native;
        EXPECT_EQ(second.error().kind(), error::ErrorKind::Conflict);
        // A missing row is not stale.
        auto missing = rs::update_row(rs::DbHandle::borrow(pool()), store, user_, Uuid::new_v4(),
                                      {.data = Json::object(), .expected_updated_at = row.updated_at});
        EXPECT_EQ(missing.error().kind(), error::ErrorKind::NotFound);
    }
}

// Writers that all read one version race in the database: the check in the
// UPDATE's WHERE lets exactly one of them through. (The version is an hour
// old: writers within a second of the version they read pass by design.)
TEST_F(BothStoragesTest, OfConcurrentWritersOfOneVersionExactlyOneSucceeds) {
    constexpr int kWriters = 6;
    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        auto inserted = insert(store, {{"Title", "A"}});
        auto conn = pool().acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute_script(fmt::format(
            "SET session_replication_role = replica; UPDATE {} SET updated_at = updated_at - interval '1 hour' "
            "WHERE row_id = '{}'; SET session_replication_role = DEFAULT",
            is_native ? store.table->name() : "custom_entity_rows", inserted.row_id.to_string())));
        auto row = *rs::get_row(**conn, store, user_, inserted.row_id);
        ASSERT_LT(row.updated_at, inserted.updated_at);
        std::atomic<int> succeeded = 0, refused = 0;
        std::barrier start(kWriters);
        std::vector<std::thread> writers;
        for (int index = 0; index < kWriters; ++index)
            writers.emplace_back([&, index] {
                start.arrive_and_wait();
                auto changed = rs::update_row(
                    rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                    {.data = Json{{"Title", std::to_string(index)}}, .expected_updated_at = row.updated_at});
                if (changed) {
                    ++succeeded;
                } else if (changed.error().kind() == error::ErrorKind::Conflict) {
                    ++refused;
                } else {
                    ADD_FAILURE() << changed.error().fmt();
                }
            });
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(succeeded, 1) << (is_native ? "native" : "shared");
        EXPECT_EQ(refused, kWriters - 1) << (is_native ? "native" : "shared");
    }
}

// Writers that read a version and then wait on a row that another writer is
// changing are stale once that writer commits, even within the same second.
TEST_F(BothStoragesTest, AWriteCommittedWhileOthersWaitMakesThemStale) {
    constexpr int kWaiting = 3;
    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        auto row = insert(store, {{"Title", "A"}});
        auto tx = pool().transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(rs::update_row(*tx, store, user_, row.row_id,
                                   {.data = Json{{"Title", "first"}}, .expected_updated_at = row.updated_at}));

        std::vector<error::ErrorKind> outcomes(kWaiting, error::ErrorKind::Internal);
        std::vector<std::thread> writers;
        for (int index = 0; index < kWaiting; ++index)
            writers.emplace_back([&, index] {
                auto changed =
                    rs::update_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                                   {.data = Json{{"Title", "late"}}, .expected_updated_at = row.updated_at});
                outcomes[index] = changed ? error::ErrorKind::Internal : changed.error().kind();
                if (changed) ADD_FAILURE() << "a waiting writer overwrote the committed change";
            });
        // Commit only once every writer is blocked on the row.
        wait_for_lock_waiters(kWaiting);
        EXPECT_TRUE(tx->commit());
        for (auto& writer : writers) writer.join();
        for (auto outcome : outcomes) EXPECT_EQ(outcome, error::ErrorKind::Conflict) << is_native;
        EXPECT_EQ(rs::get_row(*tx, store, user_, row.row_id)->data["Title"], "first");
    }
}

TEST_F(BothStoragesTest, WritesJoinTheCallersTransaction) {
    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        {
            auto tx = pool().transaction();
            ASSERT_TRUE(tx);
            ASSERT_TRUE(rs::insert_row(*tx, store, user_, {"user", {{"Title", "in tx"}}}));
            if (is_native) {
                ASSERT_TRUE(qb::native_insert_row_in_tx(tx->connection(), *store.table, user_, fields_,
                                                        {"seed", {{"Title", "bulk"}}}));
            }
            EXPECT_EQ(rs::count_rows(*tx, store, user_), is_native ? 2 : 1);
            auto outside = std::async(std::launch::async, [&] {
                return rs::count_rows(rs::DbHandle::borrow(pool()), store, user_);
            });
            EXPECT_EQ(outside.get(), 0) << "not visible outside before commit";
        }  // rolled back
        EXPECT_EQ(rs::count_rows(rs::DbHandle::borrow(pool()), store, user_), 0);
    }
}

TEST_F(BothStoragesTest, RefuseRowDataThatIsNotAnObject) {
    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        auto inserted =
            rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {"user", Json::array({1})});
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().kind(), error::ErrorKind::BadRequest);
        auto row = insert(store, {{"Title", "A"}});
        auto updated = rs::update_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id, {Json("text")});
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().kind(), error::ErrorKind::BadRequest);
    }
}

// PostgreSQL stores no NUL: a write holding one anywhere is refused whole,
// naming where it sits, and a text-array column takes only texts. Nothing is
// cut to fit, and the rows already stored stay as they were.
TEST_F(BothStoragesTest, RefuseWhatTheyCannotStoreAndKeepWhatTheyHold) {
    const std::string nul("a\0b", 3);
    struct Case {
        const char* what;
        Json data;
        Json metadata;
        std::optional<std::string> document;
        std::string message;
        bool is_native_only = false;  // the shared table holds any JSON array as given
    };
    const std::initializer_list<Case> cases = {
        {"text",
         {{"Title", nul}},
         Json::object(),
         std::nullopt,
         "Field 'Title' contains a NUL character, which cannot be stored"},
        {"tag",
         {{"Tags", {"x", nul}}},
         Json::object(),
         std::nullopt,
         "Field 'Tags[1]' contains a NUL character, which cannot be stored"},
        {"member name",
         {{"Ti" + nul, "x"}},
         Json::object(),
         std::nullopt,
         "Field 'Tia\\u0000b' contains a NUL character, which cannot be stored"},
        {"metadata",
         {{"Title", "x"}},
         {{"Title", {{"source", nul}}}},
         std::nullopt,
         "Field 'field_metadata.Title.source' contains a NUL character, which cannot be stored"},
        {"document",
         {{"Title", "x"}},
         Json::object(),
         nul,
         "Field 'document' contains a NUL character, which cannot be stored"},
        {"number among tags",
         {{"Tags", {1, "x"}}},
         Json::object(),
         std::nullopt,
         "Field 'Tags[0]' is a JSON number, but the field's list holds only texts",
         true},
    };
    // The escape's six characters are text like any other.
    const Json kept = {{"Title", "\\u0000"}, {"Tags", {"\\u0000"}}};

    for (bool is_native : {true, false}) {
        auto store = storage(create_type(fields_, is_native), fields_);
        auto row = insert(store, kept, "\\u0000");
        EXPECT_EQ(row.data, kept) << is_native;
        EXPECT_EQ(row.document, "\\u0000") << is_native;

        auto refused = [&](const char* what, const Result<EntityRow>& written, const std::string& message) {
            ASSERT_FALSE(written) << what << " (native: " << is_native << ") stored as "
                                  << written->data.dump();
            EXPECT_EQ(written.error().kind(), error::ErrorKind::BadRequest) << what;
            EXPECT_EQ(written.error().message(), message) << what << " (native: " << is_native << ")";
        };
        for (const auto& [what, data, metadata, document, message, is_native_only] : cases) {
            if (is_native_only && !is_native) continue;
            refused(what,
                    rs::insert_row(rs::DbHandle::borrow(pool()), store, user_,
                                   {"user", data, metadata, document}),
                    message);
            refused(what,
                    rs::update_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id,
                                   {.data = data, .field_metadata = metadata, .document = document}),
                    message);
        }
        refused("source", rs::insert_row(rs::DbHandle::borrow(pool()), store, user_, {nul, {{"Title", "x"}}}),
                "Field 'source' contains a NUL character, which cannot be stored");
        if (is_native) {
            // Below the row storage the connection refuses a NUL it is given:
            // still the caller's mistake, not the storage's failure.
            auto conn = pool().acquire();
            ASSERT_TRUE(conn);
            auto below = qb::native_insert_row(**conn, *store.table, store.entity_type_id, user_, fields_,
                                               {"user", {{"Title", "x"}}, Json::object(), nul});
            ASSERT_FALSE(below);
            EXPECT_EQ(below.error().kind(), error::ErrorKind::BadRequest) << below.error().fmt();
        }

        EXPECT_EQ(rs::count_rows(rs::DbHandle::borrow(pool()), store, user_), 1) << is_native;
        auto read = rs::get_row(rs::DbHandle::borrow(pool()), store, user_, row.row_id);
        ASSERT_TRUE(read) << read.error().fmt();
        EXPECT_EQ(comparable(*read), comparable(row)) << is_native;
        EXPECT_EQ(read->updated_at, row.updated_at) << is_native;
    }
}

TEST_F(NativeStorageTest, AStoredTableNameInAnotherFormIsRefused) {
    models::EntityType type;
    type.entity_type_id = Uuid::new_v4();
    type.table_name = "custom_entity_rows";
    auto refused = rs::storage_for(type, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Internal);
}

}  // namespace
