// Keeping a type's relationships in step with its reference fields, against a
// real database: what each field stands for, changes in place, removals that
// spare the relationships users made, and failures that change nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "entities/entity_relationship_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using support::uuid;

using namespace orvel_backend;
using namespace orvel_backend::services;
using entity_relationship_service::sync_relationships_from_fields;
using entity_type_service::EntityTypeId;
using entity_type_service::UserId;
using models::entity_type::FieldDefinitions;
using nlohmann::json;

constexpr std::string_view kUser = support::kDefaultUserId;
constexpr std::string_view kNull = "<null>";

json text_field(std::string name) {
    return {{"name", std::move(name)}, {"field_type", "text"}, {"required", false}};
}

json reference_field(std::string name, const Uuid& target, json extra = json::object()) {
    extra["name"] = std::move(name);
    extra["field_type"] = "text";
    extra["required"] = false;
    extra["reference_entity_type_id"] = target.to_string();
    return extra;
}

FieldDefinitions fields_of(const json& definitions) {
    auto fields = models::entity_type::parse_field_definitions(definitions);
    EXPECT_TRUE(fields) << definitions.dump();
    return fields.value_or(FieldDefinitions{});
}

// One stored relationship, NULLs shown as kNull.
struct Relationship {
    std::string id;
    std::string target;
    std::string relationship_type;
    std::string foreign_key_field;
    std::string parent_side;
    std::string origin;

    friend bool operator==(const Relationship&, const Relationship&) = default;
};

std::ostream& operator<<(std::ostream& out, const Relationship& r) {
    return out << "{" << r.target << ", " << r.relationship_type << ", " << r.foreign_key_field << ", "
               << r.parent_side << ", " << r.origin << "}";
}

class RelationshipSync : public support::MigratedDatabase {
protected:
    UserId user() const { return UserId(uuid(kUser)); }

    Uuid create_type(std::string name, json field_definitions) {
        auto created = entity_type_service::create_entity_type(
            pool(), user(), {std::move(name), std::nullopt, std::move(field_definitions)}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id : Uuid();
    }

    Result<void> sync(const Uuid& type, const json& definitions) {
        return sync_relationships_from_fields(pool(), user(), EntityTypeId(type), fields_of(definitions));
    }

    // The relationships from the type, by name; a name seen twice is a fault.
    std::map<std::string, Relationship> relationships_from(const Uuid& type) {
        std::map<std::string, Relationship> by_name;
        auto result =
            sql("SELECT name, relationship_id::text, target_entity_type_id::text, relationship_type, "
                "coalesce(foreign_key_field, $2), coalesce(parent_side, $2), origin "
                "FROM custom_entity_relationships WHERE source_entity_type_id = $1",
                type, kNull);
        for (const auto& row : result.rows()) {
            auto name = row.text(0).value();
            Relationship relationship{row.text(1).value(), row.text(2).value(), row.text(3).value(),
                                      row.text(4).value(), row.text(5).value(), row.text(6).value()};
            EXPECT_TRUE(by_name.emplace(name, relationship).second) << "two relationships named " << name;
        }
        return by_name;
    }

    // A relationship made through the relationship routes, with one row link.
    std::string insert_user_relationship(const Uuid& source, const Uuid& target, std::string_view name) {
        auto id = value(
            "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
            "relationship_type, name) VALUES ($1, $2, $3, 'many_to_many', $4) RETURNING relationship_id",
            user().value, source, target, name);
        sql("INSERT INTO custom_entity_row_links (relationship_id, source_row_id, target_row_id) "
            "VALUES ($1::uuid, gen_random_uuid(), gen_random_uuid())",
            id);
        return id;
    }

    std::string links_of(const std::string& relationship_id) {
        return value("SELECT count(*) FROM custom_entity_row_links WHERE relationship_id = $1::uuid",
                     relationship_id);
    }
};

TEST_F(RelationshipSync, EachReferenceFieldGetsTheRelationshipItStandsFor) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto teams = create_type("Teams", json::array({text_field("title")}));

    struct Case {
        json field;
        Relationship expected;
    };
    auto c = clients.to_string();
    auto t = teams.to_string();
    std::string null(kNull);
    const std::vector<Case> cases = {
        {reference_field("Plain", clients), {"", c, "many_to_many", null, null, "field"}},
        {reference_field("Owner", clients, {{"reference_cardinality", "one_to_many"}}),
         {"", c, "one_to_many", null, "target", "field"}},
        {reference_field("Twin", teams, {{"reference_cardinality", "one_to_one"}}),
         {"", t, "one_to_one", null, "target", "field"}},
        {reference_field("Members", teams,
                         {{"reference_cardinality", "one_to_many"}, {"reference_parent_side", "source"}}),
         {"", t, "one_to_many", null, "source", "field"}},
        {reference_field("Tags", clients,
                         {{"reference_cardinality", "many_to_many"}, {"reference_target_field", "title"}}),
         {"", c, "many_to_many", "title", null, "field"}},
    };
    auto definitions = json::array({text_field("Title")});
    for (const auto& test : cases) definitions.push_back(test.field);
    auto projects = create_type("Projects", definitions);

    ASSERT_TRUE(sync(projects, definitions));
    auto stored = relationships_from(projects);
    EXPECT_EQ(stored.size(), cases.size());
    for (const auto& test : cases) {
        std::string name = test.field["name"];
        auto found = stored.find(name);
        ASSERT_NE(found, stored.end()) << name;
        auto expected = test.expected;
        expected.id = found->second.id;
        EXPECT_EQ(found->second, expected) << name;
    }

    // In step already: a second run changes nothing, ids included.
    ASSERT_TRUE(sync(projects, definitions));
    EXPECT_EQ(relationships_from(projects), stored);
}

TEST_F(RelationshipSync, AChangedFieldUpdatesItsRelationshipInPlace) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto teams = create_type("Teams", json::array({text_field("title")}));
    auto projects = create_type("Projects", json::array({text_field("Title")}));
    ASSERT_TRUE(
        sync(projects, json::array({reference_field("Owner", clients), reference_field("Team", teams)})));
    auto before = relationships_from(projects);

    auto changed = json::array(
        {reference_field("Owner", teams,
                         {{"reference_cardinality", "one_to_one"}, {"reference_target_field", "title"}}),
         reference_field("Team", teams)});
    ASSERT_TRUE(sync(projects, changed));
    auto after = relationships_from(projects);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after["Owner"], (Relationship{before["Owner"].id, teams.to_string(), "one_to_one", "title",
                                            "target", "field"}));
    EXPECT_EQ(after["Team"], before["Team"]);
}

TEST_F(RelationshipSync, RemovalsTakeOnlyFieldMadeRelationships) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto projects = create_type("Projects", json::array({text_field("Title")}));
    ASSERT_TRUE(sync(projects,
                     json::array({reference_field("Owner", clients), reference_field("Sponsor", clients)})));
    auto field_made_owner = relationships_from(projects)["Owner"].id;
    sql("INSERT INTO custom_entity_row_links (relationship_id, source_row_id, target_row_id) "
        "VALUES ($1::uuid, gen_random_uuid(), gen_random_uuid())",
        field_made_owner);
    // One made by hand under a name of its own, one under the name that a
    // reference field takes later.
    auto by_hand = insert_user_relationship(projects, clients, "Related");
    auto same_name = insert_user_relationship(projects, clients, "Lead");

    ASSERT_TRUE(sync(projects, json::array({reference_field("Sponsor", clients),
                                            reference_field("Lead", clients,
                                                            {{"reference_cardinality", "one_to_many"}})})));
    auto stored = relationships_from(projects);
    EXPECT_FALSE(stored.contains("Owner"));
    EXPECT_EQ(links_of(field_made_owner), "0");
    EXPECT_TRUE(stored.contains("Sponsor"));
    ASSERT_TRUE(stored.contains("Related"));
    EXPECT_EQ(stored["Related"].id, by_hand);
    EXPECT_EQ(links_of(by_hand), "1");
    // The field's own relationship is the user's one, left as it was.
    ASSERT_TRUE(stored.contains("Lead"));
    EXPECT_EQ(stored["Lead"], (Relationship{same_name, clients.to_string(), "many_to_many",
                                            std::string(kNull), std::string(kNull), "user"}));
    EXPECT_EQ(links_of(same_name), "1");

    // A type with no reference field left keeps only what users made.
    ASSERT_TRUE(sync(projects, json::array({text_field("Title")})));
    stored = relationships_from(projects);
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored.contains("Related") && stored.contains("Lead"));
}

TEST_F(RelationshipSync, AFailureLeavesTheRelationshipsAsTheyWere) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto projects = create_type("Projects", json::array({text_field("Title")}));
    ASSERT_TRUE(sync(projects, json::array({reference_field("Owner", clients)})));
    auto before = relationships_from(projects);

    // The second field's cardinality fails the table's check after the first
    // field's insert has run; the removal of Owner is never reached.
    auto bad =
        sync(projects, json::array({reference_field("Sponsor", clients),
                                    reference_field("Team", clients, {{"reference_cardinality", "many"}})}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(relationships_from(projects), before);

    // A target that is no entity type fails its foreign key the same way.
    auto unknown = sync(projects, json::array({reference_field("Ghost", Uuid::new_v4())}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(relationships_from(projects), before);
}

TEST_F(RelationshipSync, AnotherUsersTypeIsNotFound) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto stranger =
        UserId(uuid(value("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id")));
    for (const auto& type : {clients, Uuid::new_v4()}) {
        auto synced =
            sync_relationships_from_fields(pool(), type == clients ? stranger : user(), EntityTypeId(type),
                                           fields_of(json::array({reference_field("Owner", clients)})));
        ASSERT_FALSE(synced);
        EXPECT_EQ(synced.error().kind(), error::ErrorKind::NotFound);
        EXPECT_EQ(synced.error().message(), "not found");
    }
    EXPECT_EQ(value("SELECT count(*) FROM custom_entity_relationships"), "0");
}

// Another writer of the type holds its row and has inserted, not yet
// committed, the relationship that the sync would insert: the sync must wait
// for it and then find it, rather than add a second one beside it.
TEST_F(RelationshipSync, ASyncWaitsForAnotherWriterOfTheType) {
    auto clients = create_type("Clients", json::array({text_field("title")}));
    auto projects = create_type("Projects", json::array({text_field("Title")}));
    auto writer = pool().transaction();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->connection().execute(
        "SELECT 1 FROM custom_entity_types WHERE entity_type_id = $1 FOR NO KEY UPDATE", projects));
    ASSERT_TRUE(writer->connection().execute(
        "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
        "relationship_type, name, origin) VALUES ($1, $2, $3, 'many_to_many', 'Owner', 'field')",
        user().value, projects, clients));

    std::atomic<bool> is_finished = false;
    std::jthread syncing([&] {
        EXPECT_TRUE(sync(projects, json::array({reference_field("Owner", clients)})));
        is_finished = true;
    });
    // Until the sync has either finished or queued behind the writer's lock;
    // asked on a thread of its own, since this one holds the writer's connection.
    std::async(std::launch::async, [&] {
        while (!is_finished && value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND wait_event_type = 'Lock'") == "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }).get();
    ASSERT_TRUE(writer->commit());
    syncing.join();
    auto count = writer->connection().query_one(
        "SELECT count(*) FROM custom_entity_relationships WHERE source_entity_type_id = $1", projects);
    ASSERT_TRUE(count) << count.error().fmt();
    EXPECT_EQ(count->int64(0).value(), 1);
}

}  // namespace
