#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/org_admin_requests.hpp"
#include "core/record.hpp"
#include "core/record_codec.hpp"  // writes a plain list of values; the test's own record
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/field_migration_records.hpp"
#include "entities/orchestration_queries.hpp"
#include "entities/seed_records.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;
using orvel_backend::error::ErrorKind;

// A record of the test's own that holds one member of each kind a record
// may have, with the defaults a body may leave out.
namespace values_test {

using orvel_backend::Uuid;

enum class Scope { Entities, Files };
MORVEX_ENUM(Scope);

struct Search {
    std::string q;
    std::vector<Scope> scope;
    std::optional<std::vector<Uuid>> entity_type_ids;
    bool file_names_only = false;
    Scope primary = Scope::Files;
    nlohmann::json value;
    double weight = 0;
    std::int64_t offset = 0;
    std::uint64_t budget = 0;
    std::map<std::string, double> costs;
    std::optional<record::UtcTime> since;
};
MORVEX_RECORD(Search);

// clang-format off
MORVEX_ENUM_VALUES(Scope, {Entities, "entities"}, {Files, "files"})

MORVEX_RECORD_FIELDS(Search,
    required("q", &R::q),
    defaulted("scope", &R::scope),
    optional("entity_type_ids", &R::entity_type_ids),
    defaulted("file_names_only", &R::file_names_only),
    defaulted("primary", &R::primary, Scope::Files),
    defaulted("value", &R::value),
    defaulted("weight", &R::weight),
    defaulted("offset", &R::offset),
    defaulted("budget", &R::budget),
    defaulted("costs", &R::costs),
    optional("since", &R::since))
// clang-format on

}  // namespace values_test

namespace {

template <class T>
T read_ok(std::string_view body) {
    auto result = record::read<T>(body);
    EXPECT_TRUE(result) << "body: " << body << "\n" << (result ? "" : result.error().message());
    return result ? *result : T{};
}

// Reads a body and writes the record again; the refusal text when it does not read.
template <class T>
std::string round_trip(std::string_view body) {
    auto result = record::read<T>(body);
    return result ? record::write(*result) : result.error().message();
}

}  // namespace

TEST(RecordValues, AbsentKeysTakeTheirDefaults) {
    auto search = read_ok<values_test::Search>(R"({"q":"x","extra":[[{"a":[1]}]]})");
    EXPECT_EQ(search.q, "x");
    EXPECT_TRUE(search.scope.empty());
    EXPECT_FALSE(search.entity_type_ids.has_value());
    EXPECT_FALSE(search.file_names_only);
    EXPECT_EQ(search.primary, values_test::Scope::Files);
    EXPECT_TRUE(search.value.is_null());
    EXPECT_EQ(search.weight, 0.0);
    EXPECT_EQ(search.offset, 0);
    EXPECT_TRUE(search.costs.empty());
    EXPECT_FALSE(search.since.has_value());

    EXPECT_EQ(read_ok<models::InviteMemberRequest>(R"({"email":"a@b.c"})").role, "editor");
    EXPECT_FALSE(read_ok<models::MigrateFieldRequest>(R"({"field_name":"f","transform":"clear"})")
                     .transform_param.has_value());

    auto selection = read_ok<models::SeedSelection>("{}");
    EXPECT_TRUE(selection.entity_type_names.empty());
}

TEST(RecordValues, ThreeStateKeysKeepAbsentNullAndValueApart) {
    auto update = read_ok<models::UpdateEntityTypeRequest>(R"({"group_id":null,"default_view_mode":"grid"})");
    EXPECT_FALSE(update.mcp_prompt_entity_template.has_value());  // absent
    ASSERT_TRUE(update.group_id.has_value());                     // present ...
    EXPECT_FALSE(update.group_id->has_value());                   // ... with null
    EXPECT_EQ(update.default_view_mode, std::optional<std::string>("grid"));
    EXPECT_EQ(record::write(update), R"({"group_id":null,"default_view_mode":"grid"})");
}

TEST(RecordValues, ArrayFormReadsValuesInFieldOrder) {
    auto group = read_ok<models::SeedGroup>(R"(["Projects",null,"folder"])");
    EXPECT_EQ(group.name, "Projects");
    EXPECT_FALSE(group.description.has_value());
    EXPECT_EQ(group.icon, std::optional<std::string>("folder"));

    auto preview = read_ok<models::PreviewNextRunRequest>(R"(["0 9 * * 1","Europe/Paris"])");
    EXPECT_EQ(preview.cron_expression, "0 9 * * 1");
    EXPECT_EQ(preview.timezone, std::optional<std::string>("Europe/Paris"));

    auto document = read_ok<models::SeedExport>(R"([2,[],[],[]])");
    EXPECT_TRUE(document.custom_field_types.empty());
    EXPECT_FALSE(document.selection.has_value());
}

TEST(RecordValues, GenericObjectsKeepTheLastRepeatedKeyAndWriteKeysAscending) {
    auto entity_type = read_ok<models::SeedEntityType>(
        R"({"name":"T","field_definitions":[],"rows":[{"z":1,"b":{"y":2,"a":3},"z":4},7]})");
    ASSERT_EQ(entity_type.rows.size(), 2u);
    EXPECT_EQ(record::write(entity_type.rows), R"([{"b":{"a":3,"y":2},"z":4},7])");
    EXPECT_EQ(
        record::write(entity_type),
        R"({"name":"T","description":null,"field_definitions":[],"group_name":null,"rows":[{"b":{"a":3,"y":2},"z":4},7]})");
}

TEST(RecordValues, SeedDocumentWritesOptionalPartsOnlyWhenPresent) {
    std::string minimal = R"({"version":2,"groups":[],"entity_types":[],"relationships":[]})";
    auto document = read_ok<models::SeedExport>(minimal);
    EXPECT_EQ(record::write(document), minimal);

    document.custom_field_types.push_back(
        {"rating", std::nullopt, "number", nlohmann::json::object(), nullptr});
    document.selection = models::SeedSelectionMeta{{"A"}, {}, 3};
    std::string full = record::write(document);
    EXPECT_EQ(
        full,
        R"({"version":2,"groups":[],"entity_types":[],"relationships":[],)"
        R"("custom_field_types":[{"name":"rating","description":null,"base_type":"number",)"
        R"("validation_rules":{},"display_config":null}],)"
        R"("selection":{"entity_type_names":["A"],"schema_only_names":[],"detached_reference_count":3}})");
    EXPECT_EQ(record::write(read_ok<models::SeedExport>(full)), full);
}

TEST(RecordValues, RecordFamiliesRoundTrip) {
    // Each body is written exactly as the writer writes it, so reading and
    // writing again must give the same text.
    struct Family {
        std::string (*round_trip)(std::string_view);
        std::string body;
    };
    for (
        const auto& [round_trip, body] : std::initializer_list<Family>{
            {round_trip<models::UpdateOrgRequest>, R"({"name":"Acme","keycloak_realm":null})"},
            {round_trip<models::InviteMemberRequest>, R"({"email":"a@b.c","role":"admin"})"},
            {round_trip<models::SeedRelationship>,
             R"({"source_entity_type_name":"A","target_entity_type_name":"B","relationship_type":"one_to_many",)"
             R"("name":"owns","foreign_key_field":"a_id","parent_side":"source"})"},
            {round_trip<models::MigrateFieldRequest>,
             R"({"field_name":"f","transform":"number_to_duration_minutes","transform_param":null})"},
            // every value kind: enumerations in a list, a null list, a generic value with a
            // float, a float with no fraction, a negative and the largest unsigned integer,
            // a map in key order, an instant with milliseconds
            {round_trip<values_test::Search>,
             R"({"q":"x","scope":["files","entities"],"entity_type_ids":null,"file_names_only":true,)"
             R"("primary":"entities","value":[1,2.5,"x"],"weight":2.0,"offset":-1,)"
             R"("budget":18446744073709551615,"costs":{"a":1.5,"b":2.0},"since":"2026-03-04T05:00:00.120Z"})"},
        }) {
        EXPECT_EQ(round_trip(body), body);
    }
}

TEST(RecordValues, EnumerationsListTheirValues) {
    EXPECT_EQ(record::read<models::FieldTransform>(R"("number_to_duration_minutes")").value(),
              models::FieldTransform::NumberToDurationMinutes);
    auto transform = record::read<models::FieldTransform>(R"("number_to_duration_days")");
    ASSERT_FALSE(transform);
    EXPECT_EQ(transform.error().reason,
              "unknown variant `number_to_duration_days`, expected one of `as_is`, `to_string`, `to_number`, "
              "`clear`, `number_to_duration_hours`, `number_to_duration_minutes`, `multiply`, `divide`, "
              "`template`");
    EXPECT_EQ(models::to_string(models::FieldTransform::Template), "template");
}

TEST(RecordValues, MemberRolesAreExactNames) {
    EXPECT_EQ(models::parse_member_role("viewer").value(), orvel_backend::auth::OrgRole::Viewer);
    EXPECT_EQ(models::parse_member_role("admin").value(), orvel_backend::auth::OrgRole::Admin);
    for (std::string_view role : {"Admin", "owner", "", " editor"}) {
        auto result = models::parse_member_role(role);
        ASSERT_FALSE(result) << role;
        EXPECT_EQ(result.error().kind(), ErrorKind::BadRequest);
        EXPECT_EQ(result.error().message(), "Role must be 'viewer', 'editor', or 'admin'");
    }
}
