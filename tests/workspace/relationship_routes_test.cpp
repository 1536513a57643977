// Relationships and row links over HTTP: links between rows of types that
// keep their own tables (and of a shared-table type) read from both ends,
// hand-made relationships surviving a save of their type, the link backfill,
// and the refusal of ids that are not the caller's.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "entities/entity_type_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace entity_type_service = services::entity_type_service;

json text_field(std::string name) {
    return {{"name", std::move(name)}, {"field_type", "text"}, {"required", false}};
}

json reference_field(std::string name, const std::string& target, json extra = json::object()) {
    extra["name"] = std::move(name);
    extra["field_type"] = "text";
    extra["required"] = false;
    extra["reference_entity_type_id"] = target;
    return extra;
}

class RelationshipRoutes : public AppTest {
protected:
    // A type with its own row table, of the default user unless another is given.
    std::string native_type(const std::string& name, json fields, std::string_view user = kDefaultUser) {
        auto created = entity_type_service::create_entity_type(
            main_pool(), entity_type_service::UserId(uuid(user)),
            models::CreateEntityTypeRequest{name, std::nullopt, std::move(fields)}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id.to_string() : std::string();
    }

    // A type of the older kind, whose rows live in custom_entity_rows.
    std::string shared_table_type(const std::string& name, json fields = json::array({text_field("title")})) {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                           "VALUES ($1::uuid, $2, $3::jsonb) RETURNING entity_type_id",
                           kDefaultUser, name, fields.dump());
    }

    std::string other_user() {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }

    std::string row(const std::string& type, json data) {
        auto response = client().send_json("POST", "/api/orchestration/entity-types/" + type + "/rows",
                                           {{"data", std::move(data)}});
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json().value("row_id", "");
    }

    std::string relationship(const std::string& source, const std::string& target, const std::string& name) {
        auto response = client().send_json("POST", "/api/orchestration/relationships",
                                           {{"source_entity_type_id", source},
                                            {"target_entity_type_id", target},
                                            {"relationship_type", "many_to_many"},
                                            {"name", name}});
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json().value("relationship_id", "");
    }

    support::HttpResponse link(const std::string& relationship_id, const std::string& source,
                               const std::string& target) {
        return client().send_json("POST", "/api/orchestration/relationships/" + relationship_id + "/links",
                                  {{"source_row_id", source}, {"target_row_id", target}});
    }

    json data_of(const std::string& path) {
        auto response = client().get(path);
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return response.json()["data"];
    }

    // (row, other end, relationship name) of every pair, sorted.
    std::vector<std::vector<std::string>> pairs_of(const std::string& type) {
        std::vector<std::vector<std::string>> pairs;
        for (const auto& pair : data_of("/api/orchestration/entity-types/" + type + "/row-link-pairs"))
            pairs.push_back({pair["row_id"], pair["linked_row_id"], pair["relationship_name"]});
        std::ranges::sort(pairs);
        return pairs;
    }

    std::vector<std::vector<std::string>> counts_of(const std::string& type) {
        std::vector<std::vector<std::string>> counts;
        for (const auto& count : data_of("/api/orchestration/entity-types/" + type + "/row-link-counts"))
            counts.push_back({count["row_id"], count["relationship_name"],
                              std::to_string(count["link_count"].get<int>())});
        std::ranges::sort(counts);
        return counts;
    }

    std::vector<std::string> linked_titles(const std::string& relationship_id, const std::string& source) {
        std::vector<std::string> titles;
        for (const auto& linked :
             data_of("/api/orchestration/relationships/" + relationship_id + "/links/" + source))
            titles.push_back(linked["data"].value("title", ""));
        std::ranges::sort(titles);
        return titles;
    }

    std::string relationship_names_of(const std::string& type) {
        std::vector<std::string> names;
        for (const auto& relationship : data_of("/api/orchestration/entity-types/" + type + "/relationships"))
            names.push_back(relationship["name"]);
        std::ranges::sort(names);
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
        return joined;
    }

    std::string link_count(const std::string& relationship_id) {
        return query_value(main_pool(),
                           "SELECT count(*) FROM custom_entity_row_links WHERE relationship_id = $1::uuid",
                           relationship_id);
    }
};

TEST_F(RelationshipRoutes, LinksBetweenNativeRowsAreSeenFromBothEnds) {
    auto tasks = native_type("Task", json::array({text_field("title")}));
    auto people = native_type("Person", json::array({text_field("title")}));
    auto notes = shared_table_type("Note");
    start();
    auto write = row(tasks, {{"title", "write"}});
    auto review = row(tasks, {{"title", "review"}});
    auto ada = row(people, {{"title", "Ada"}});
    auto note = row(notes, {{"title", "memo"}});

    auto assigned = relationship(tasks, people, "assigned");
    auto follows = relationship(tasks, tasks, "follows");
    auto about = relationship(notes, tasks, "about");
    for (auto [rel, source, target] :
         std::initializer_list<std::array<std::string, 3>>{{assigned, write, ada},
                                                           {assigned, review, ada},
                                                           {follows, review, write},
                                                           {about, note, write}}) {
        auto response = link(rel, source, target);
        EXPECT_EQ(response.status, 201) << response.body;
    }
    // A second create of one link answers the link that stands.
    auto first = link(assigned, write, ada).json();
    auto again = link(assigned, write, ada).json();
    EXPECT_EQ(first["link_id"], again["link_id"]);
    EXPECT_EQ(first["created_at"], again["created_at"]);

    using Rows = std::vector<std::vector<std::string>>;
    auto sorted = [](Rows rows) {
        std::ranges::sort(rows);
        return rows;
    };
    EXPECT_EQ(pairs_of(tasks), sorted({{write, ada, "assigned"},
                                       {review, ada, "assigned"},
                                       {review, write, "follows"},
                                       {write, review, "follows"},
                                       {write, note, "about"}}));
    EXPECT_EQ(pairs_of(people), sorted({{ada, write, "assigned"}, {ada, review, "assigned"}}));
    EXPECT_EQ(pairs_of(notes), sorted({{note, write, "about"}}));
    EXPECT_EQ(counts_of(people), sorted({{ada, "assigned", "2"}}));
    EXPECT_EQ(counts_of(tasks), sorted({{write, "assigned", "1"},
                                        {review, "assigned", "1"},
                                        {write, "follows", "1"},
                                        {review, "follows", "1"},
                                        {write, "about", "1"}}));

    // Linked rows follow the links forward, into the target type's own table
    // as into the shared one.
    EXPECT_EQ(linked_titles(assigned, write), std::vector<std::string>{"Ada"});
    EXPECT_EQ(linked_titles(about, note), std::vector<std::string>{"write"});
    EXPECT_TRUE(linked_titles(assigned, ada).empty());

    auto counts = data_of("/api/orchestration/relationships/counts");
    for (const auto& count : counts) {
        if (count["relationship_id"] == assigned) {
            EXPECT_EQ(count["link_count"], 2);
        }
    }

    auto removed = client().request(
        "DELETE", "/api/orchestration/relationships/" + assigned + "/links/" + write + "/" + ada);
    EXPECT_EQ(removed.status, 204) << removed.body;
    EXPECT_EQ(pairs_of(people), sorted({{ada, review, "assigned"}}));
}

TEST_F(RelationshipRoutes, SavingATypeKeepsHandMadeRelationshipsAndTheirLinks) {
    auto people = native_type("Person", json::array({text_field("title")}));
    start();
    auto created = client().send_json(
        "POST", "/api/orchestration/entity-types",
        {{"name", "Task"},
         {"field_definitions", json::array({text_field("title"), reference_field("owner", people)})}});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string tasks = created.json()["entity_type_id"];
    EXPECT_EQ(relationship_names_of(tasks), "owner");

    auto mentor = relationship(tasks, people, "mentor");
    auto task = row(tasks, {{"title", "write"}});
    auto ada = row(people, {{"title", "Ada"}});
    ASSERT_EQ(link(mentor, task, ada).status, 201);

    // A save that keeps the reference field, then one that drops it: the
    // field-made relationship follows the fields, the hand-made one stays.
    for (const auto& [fields, expected] : std::initializer_list<std::pair<json, std::string>>{
             {json::array({text_field("title"), text_field("notes"), reference_field("owner", people)}),
              "mentor,owner"},
             {json::array({text_field("title")}), "mentor"}}) {
        auto saved = client().send_json("PATCH", "/api/orchestration/entity-types/" + tasks,
                                        {{"field_definitions", fields}});
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(relationship_names_of(tasks), expected) << fields.dump();
        EXPECT_EQ(link_count(mentor), "1") << fields.dump();
    }
    EXPECT_EQ(linked_titles(mentor, task), std::vector<std::string>{"Ada"});
}

// A native reference column holds row ids; a shared-table row may name its
// target by the value of a field, looked up in the target's own table.
TEST_F(RelationshipRoutes, BackfillLinksRowsFromTheirReferenceValues) {
    auto people = native_type("Person", json::array({text_field("title")}));
    auto tasks = native_type("Task", json::array({text_field("title"), reference_field("owner", people)}));
    auto notes = shared_table_type(
        "Note", json::array({text_field("title"),
                             reference_field("lead", people, {{"reference_target_field", "title"}}),
                             reference_field("stray", people)}));
    start();
    auto ada = row(people, {{"title", "Ada"}});
    auto bob = row(people, {{"title", "Bob"}});
    auto by_id = row(tasks, {{"title", "one"}, {"owner", ada}});
    row(tasks, {{"title", "two"}});
    auto by_name =
        row(notes, {{"title", "memo"}, {"lead", json::array({"Bob", "Nobody", 42})}, {"stray", ""}});
    auto owner = relationship(tasks, people, "owner");
    auto lead = relationship(notes, people, "lead");

    for (int expected : {2, 0}) {
        auto response =
            client().send_json("POST", "/api/orchestration/relationships/backfill-links", json::object());
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.json(), json({{"links_created", expected}}));
    }
    EXPECT_EQ(linked_titles(owner, by_id), std::vector<std::string>{"Ada"});
    EXPECT_EQ(linked_titles(lead, by_name), std::vector<std::string>{"Bob"});
    EXPECT_EQ(counts_of(people).size(), 2u) << bob;
}

TEST_F(RelationshipRoutes, RefusesIdsThatAreNotTheCallers) {
    auto tasks = native_type("Task", json::array({text_field("title")}));
    auto people = native_type("Person", json::array({text_field("title")}));
    auto stranger = other_user();
    auto foreign_type = native_type("Secret", json::array({text_field("title")}), stranger);
    auto foreign_relationship = query_value(
        main_pool(),
        "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
        "relationship_type, name) VALUES ($1::uuid, $2::uuid, $2::uuid, 'many_to_many', 'theirs') "
        "RETURNING relationship_id",
        stranger, foreign_type);
    start();
    auto task = row(tasks, {{"title", "write"}});
    auto ada = row(people, {{"title", "Ada"}});
    auto mine = relationship(tasks, people, "assigned");
    auto random = Uuid::new_v4().to_string();

    struct Case {
        std::string label;
        std::string method;
        std::string path;
        json body;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"relationship from another user's type",
         "POST",
         "/api/orchestration/relationships",
         {{"source_entity_type_id", foreign_type},
          {"target_entity_type_id", people},
          {"relationship_type", "one_to_many"},
          {"name", "x"}},
         400,
         "source_entity_type_id names no entity type of yours: " + foreign_type},
        {"relationship to an unknown type",
         "POST",
         "/api/orchestration/relationships",
         {{"source_entity_type_id", tasks},
          {"target_entity_type_id", random},
          {"relationship_type", "one_to_many"},
          {"name", "x"}},
         400,
         "target_entity_type_id names no entity type of yours: " + random},
        {"relationship of another shape",
         "POST",
         "/api/orchestration/relationships",
         {{"source_entity_type_id", tasks},
          {"target_entity_type_id", people},
          {"relationship_type", "One_To_Many"},
          {"name", "x"}},
         400,
         "relationship_type must be 'one_to_one', 'one_to_many', or 'many_to_many'"},
        {"link under another user's relationship",
         "POST",
         "/api/orchestration/relationships/" + foreign_relationship + "/links",
         {{"source_row_id", task}, {"target_row_id", ada}},
         404,
         "not found"},
        {"link from a row of the wrong type",
         "POST",
         "/api/orchestration/relationships/" + mine + "/links",
         {{"source_row_id", ada}, {"target_row_id", ada}},
         400,
         "source_row_id names no row of yours of the relationship's source type: " + ada},
        {"link to a row that does not exist",
         "POST",
         "/api/orchestration/relationships/" + mine + "/links",
         {{"source_row_id", task}, {"target_row_id", random}},
         400,
         "target_row_id names no row of yours of the relationship's target type: " + random},
        {"template reading another user's type",
         "POST",
         "/api/orchestration/templates",
         {{"name", "t"}, {"prompt_text", "p"}, {"input_entity_type_ids", {tasks, foreign_type}}},
         400,
         "input_entity_type_ids names no entity type of yours: " + foreign_type},
        {"template writing another user's type",
         "POST",
         "/api/orchestration/templates",
         {{"name", "t"}, {"prompt_text", "p"}, {"output_entity_type_id", foreign_type}},
         400,
         "output_entity_type_id names no entity type of yours: " + foreign_type},
    };
    for (const auto& test : cases) {
        auto response = client().send_json(test.method, test.path, test.body);
        expect_error(response, test.status, test.status == 404 ? "NOT_FOUND" : "BAD_REQUEST", test.message,
                     test.label);
    }
    for (const auto& path :
         {"/api/orchestration/relationships/" + foreign_relationship,
          "/api/orchestration/relationships/" + foreign_relationship + "/links/" + task + "/" + ada}) {
        expect_error(client().request("DELETE", path), 404, "NOT_FOUND", "not found", path);
    }
    expect_error(client().get("/api/orchestration/relationships/" + foreign_relationship + "/links/" + task),
                 404, "NOT_FOUND", "not found", "linked rows of another user's relationship");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM custom_entity_row_links"), "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM prompt_templates"), "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM custom_entity_relationships"), "2");
}

}  // namespace
}  // namespace app_test
