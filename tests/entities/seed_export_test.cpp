// Building a seed from a real database: two types with a reference between
// them and a custom field type, exported whole and in part. A reference that
// leaves the selection becomes a detached marker, and the document reads back
// with the seed records.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/seed_export_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services;
using entity_type_service::EntityTypeId;
using entity_type_service::UserId;
using models::SeedExport;
using models::SeedSelection;
using nlohmann::json;

constexpr std::string_view kUser = support::kDefaultUserId;

std::vector<std::string> type_names(const SeedExport& seed) {
    std::vector<std::string> names;
    for (const auto& type : seed.entity_types) names.push_back(type.name);
    return names;
}

json marker(std::string_view type, std::string_view id, std::string_view label) {
    return {{"_detached_ref", {{"target_type", type}, {"target_id", id}, {"label", label}}}};
}

// Authors, and Books whose Author field refers to them; Books is in a group
// and uses one custom field type of the user's and one system type.
class SeedExportTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        custom_type_id = value(
            "INSERT INTO custom_field_types (user_id, name, description, base_type, validation_rules) "
            "VALUES ($1, 'Strict ISBN', 'thirteen digits', 'text', '{\"pattern\": \"^\\\\d{13}$\"}') "
            "RETURNING type_id",
            user().value);
        std::string system_isbn =
            value("SELECT type_id FROM custom_field_types WHERE is_system AND name = 'ISBN'");

        authors = create_type("Authors",
                              json::array({{{"name", "Name"}, {"field_type", "text"}, {"required", true}}}));
        books_fields = json::array({
            {{"name", "Title"},
             {"field_type", "text"},
             {"required", true},
             {"custom_type_id", custom_type_id}},
            {{"name", "Code"}, {"field_type", "text"}, {"required", false}, {"custom_type_id", system_isbn}},
            {{"name", "Author"},
             {"field_type", "text"},
             {"required", false},
             {"reference_entity_type_id", authors.to_string()},
             {"reference_display_field", "Name"}},
        });
        books = create_type("Books", books_fields);

        std::string group = value(
            "INSERT INTO entity_groups (user_id, name, description, icon) "
            "VALUES ($1, 'Library', 'Reading list', 'book') RETURNING group_id",
            user().value);
        sql("UPDATE custom_entity_types SET group_id = $1::uuid WHERE entity_type_id = $2", group, books);
        sql("INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
            "relationship_type, name, foreign_key_field, parent_side) "
            "VALUES ($1, $2, $3, 'one_to_many', 'Author', 'Author', 'target')",
            user().value, books, authors);

        ada = create_row(authors, {{"Name", "Ada Lovelace"}});
        create_row(books, {{"Title", "Notes on the Analytical Engine"}, {"Author", ada}});
    }

    UserId user() const { return UserId(*Uuid::parse(kUser)); }

    Uuid create_type(std::string name, json fields) {
        auto created = entity_type_service::create_entity_type(
            pool(), user(), {std::move(name), std::nullopt, std::move(fields)}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id : Uuid();
    }

    std::string create_row(const Uuid& type, json data) {
        auto row = entity_row_service::create_row(pool(), user(), EntityTypeId(type),
                                                  {std::move(data), std::nullopt}, "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? row->row_id.to_string() : std::string();
    }

    SeedExport export_with(std::optional<SeedSelection> selection) {
        auto seed = seed_service::export_seed(pool(), user(), selection);
        EXPECT_TRUE(seed) << seed.error().fmt();
        return seed.value_or(SeedExport{});
    }

    std::string custom_type_id;
    Uuid authors;
    Uuid books;
    json books_fields;
    std::string ada;
};

TEST_F(SeedExportTest, TheWholeWorkspaceIsExportedByNameWithReferencesKept) {
    auto seed = export_with(std::nullopt);
    EXPECT_EQ(seed.version, 2u);
    ASSERT_EQ(type_names(seed), (std::vector<std::string>{"Authors", "Books"}));

    const auto& authors_seed = seed.entity_types[0];
    EXPECT_EQ(authors_seed.group_name, std::nullopt);
    ASSERT_EQ(authors_seed.rows.size(), 1u);
    EXPECT_EQ(authors_seed.rows[0]["Name"], "Ada Lovelace");

    const auto& books_seed = seed.entity_types[1];
    EXPECT_EQ(books_seed.field_definitions, books_fields);
    EXPECT_EQ(books_seed.group_name, "Library");
    ASSERT_EQ(books_seed.rows.size(), 1u);
    EXPECT_EQ(books_seed.rows[0]["Author"], ada);

    ASSERT_EQ(seed.groups.size(), 1u);
    EXPECT_EQ(record::write(seed.groups[0]),
              R"({"name":"Library","description":"Reading list","icon":"book"})");
    ASSERT_EQ(seed.relationships.size(), 1u);
    EXPECT_EQ(record::write(seed.relationships[0]),
              R"({"source_entity_type_name":"Books","target_entity_type_name":"Authors",)"
              R"("relationship_type":"one_to_many","name":"Author","foreign_key_field":"Author",)"
              R"("parent_side":"target"})");

    // The user's own type travels; the system ISBN is in every schema already.
    ASSERT_EQ(seed.custom_field_types.size(), 1u);
    EXPECT_EQ(record::write(seed.custom_field_types[0]),
              R"({"name":"Strict ISBN","description":"thirteen digits","base_type":"text",)"
              R"("validation_rules":{"pattern":"^\\d{13}$"},"display_config":{}})");
    EXPECT_FALSE(seed.selection);
    EXPECT_FALSE(json::parse(record::write(seed)).contains("selection"));
}

TEST_F(SeedExportTest, AReferenceLeavingTheSelectionIsDetachedAndTheSeedReadsBack) {
    auto seed = export_with(SeedSelection{{"Books", "Missing"}, {}});
    ASSERT_EQ(type_names(seed), (std::vector<std::string>{"Books"}));
    ASSERT_EQ(seed.entity_types[0].rows.size(), 1u);
    EXPECT_EQ(seed.entity_types[0].rows[0]["Author"], marker("Authors", ada, "Ada Lovelace"));
    EXPECT_EQ(seed.entity_types[0].rows[0]["Title"], "Notes on the Analytical Engine");
    // The relationship's other end is not in the seed.
    EXPECT_TRUE(seed.relationships.empty());
    EXPECT_EQ(seed.groups.size(), 1u);
    ASSERT_TRUE(seed.selection);
    EXPECT_EQ(
        record::write(*seed.selection),
        R"({"entity_type_names":["Books","Missing"],"schema_only_names":[],"detached_reference_count":1})");

    auto text = record::write(seed);
    auto reread = record::read<SeedExport>(text);
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(record::write(*reread), text);
    EXPECT_EQ(reread->entity_types[0].rows[0]["Author"], marker("Authors", ada, "Ada Lovelace"));
    EXPECT_EQ(reread->selection->detached_reference_count, 1u);
}

TEST_F(SeedExportTest, SchemaOnlyTypesKeepTheirNameSoReferencesToThemStay) {
    auto seed = export_with(SeedSelection{{"Authors", "Books"}, {"Authors"}});
    ASSERT_EQ(type_names(seed), (std::vector<std::string>{"Authors", "Books"}));
    EXPECT_TRUE(seed.entity_types[0].rows.empty());
    EXPECT_EQ(seed.entity_types[1].rows.at(0)["Author"], ada);
    EXPECT_EQ(seed.relationships.size(), 1u);
    EXPECT_EQ(seed.selection->detached_reference_count, 0u);

    // A type without custom field types or group: neither key nor group travels.
    auto authors_only = export_with(SeedSelection{{"Authors"}, {}});
    EXPECT_TRUE(authors_only.groups.empty());
    EXPECT_FALSE(json::parse(record::write(authors_only)).contains("custom_field_types"));

    // An empty list of names selects everything, without an echo, but its
    // schema-only names still hold.
    auto everything = export_with(SeedSelection{{}, {"Books"}});
    ASSERT_EQ(type_names(everything), (std::vector<std::string>{"Authors", "Books"}));
    EXPECT_TRUE(everything.entity_types[1].rows.empty());
    EXPECT_FALSE(everything.selection);
}

TEST(SeedDetachedReferences, OnlyIdTextsPointingOutsideTheSelectionAreReplaced) {
    Uuid people_id = *Uuid::parse("0f0f0f0f-0000-4000-8000-000000000001");
    Uuid row_id = *Uuid::parse("abcdefab-1111-4111-8111-000000000002");
    seed_service::EntityTypesById types;
    types[people_id].name = "People";
    seed_service::DetachedRows rows;
    rows[{people_id, row_id}] = json{{"Name", "Grace"}, {"Age", 85}};

    auto reference = [&](std::string name, std::optional<std::string> display) {
        models::FieldDefinition field;
        field.name = std::move(name);
        field.reference_entity_type_id = people_id;
        field.reference_display_field = std::move(display);
        return field;
    };
    const models::entity_type::FieldDefinitions fields = {
        reference("Owner", "Name"), reference("Aged", "Age"), reference("Plain", std::nullopt)};
    const std::string upper = "ABCDEFAB-1111-4111-8111-000000000002";
    const std::string gone = "99999999-1111-4111-8111-000000000003";
    const json existing = marker("People", row_id.to_string(), "Grace");

    struct Case {
        const char* label;
        json value;
        json expected;  // null: left as it was
    };
    const std::vector<Case> cases = {
        {"an upper-case id keeps its case and finds its row", upper, marker("People", upper, "Grace")},
        {"a row that is gone is labelled with its id", gone, marker("People", gone, gone)},
        {"a list of ids", json::array({row_id.to_string()}), nullptr},
        {"text that is no id", "Grace", nullptr},
        {"an existing marker", existing, nullptr},
        {"a number", 42, nullptr},
    };
    for (const auto& test : cases) {
        json values = {{"Owner", test.value}, {"Other", "x"}};
        auto count = seed_service::detach_references_for_seed(values, fields, types, {}, rows);
        json expected = test.expected.is_null() ? test.value : test.expected;
        EXPECT_EQ(values, (json{{"Owner", expected}, {"Other", "x"}})) << test.label;
        EXPECT_EQ(count, test.expected.is_null() ? 0u : 1u) << test.label;
    }

    // The label needs a text under the display field; without one it is the id.
    json values = {{"Aged", row_id.to_string()}, {"Plain", row_id.to_string()}};
    EXPECT_EQ(seed_service::detach_references_for_seed(values, fields, types, {}, rows), 2u);
    EXPECT_EQ(values["Aged"], marker("People", row_id.to_string(), row_id.to_string()));
    EXPECT_EQ(values["Plain"], marker("People", row_id.to_string(), row_id.to_string()));

    // A selected target, or a value that is no object, changes nothing.
    json kept = {{"Owner", row_id.to_string()}};
    EXPECT_EQ(seed_service::detach_references_for_seed(kept, fields, types, {"People"}, rows), 0u);
    EXPECT_EQ(kept, (json{{"Owner", row_id.to_string()}}));
    json not_object = json::array({row_id.to_string()});
    EXPECT_EQ(seed_service::detach_references_for_seed(not_object, fields, types, {}, rows), 0u);
}

}  // namespace
