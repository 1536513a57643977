// /api/agent/folder-bindings over HTTP: binding a granted folder to an entity
// type or group, listing and deleting, and the refusals that store nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kRoute = "/api/agent/folder-bindings";
constexpr const char* kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";

class FolderBindings : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        for (auto name : {"proj/clients", "proj/archive", "proj2"}) fs::create_directories(base_ / name);
        fs::create_directory_symlink(base_ / "proj" / "clients", base_ / "clients-link");
        query_value(
            main_pool(),
            "INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, ARRAY[$2]) "
            "RETURNING 1",
            kDefaultUser, in("proj"));
        entity_type_ = owned_entity_type(kDefaultUser);
        group_ = query_value(main_pool(),
                             "INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, 'Customers') "
                             "RETURNING group_id",
                             kDefaultUser);
        start();
    }

    std::string owned_entity_type(std::string_view user) {
        query_value(main_pool(),
                    "INSERT INTO users (user_id) VALUES ($1::uuid) ON CONFLICT DO NOTHING RETURNING 1", user);
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                           "VALUES ($1::uuid, 'Clients', '[]') RETURNING entity_type_id",
                           user);
    }

    support::HttpResponse create(const std::string& kind, const std::string& id,
                                 const std::string& path) const {
        return client().send_json("POST", kRoute,
                                  {{"scope_kind", kind}, {"scope_id", id}, {"folder_path", path}});
    }
    support::HttpResponse list(const std::string& query) const {
        return client().get(std::string(kRoute) + "?" + query);
    }
    std::string bindings_count() const {
        return query_value(main_pool(), "SELECT count(*) FROM folder_bindings");
    }
    std::string in(const std::string& relative) const { return (base_ / relative).string(); }

    support::TempDir folder_{"folder-bindings"};
    fs::path base_;
    std::string entity_type_;
    std::string group_;
};

TEST_F(FolderBindings, ABindingIsStoredCanonicalOnceListedAndDeleted) {
    auto first = create("entity_type", entity_type_, "  " + in("proj/clients") + "\n");
    ASSERT_EQ(first.status, 200) << first.body;
    auto binding = first.json();
    EXPECT_EQ(binding["folder_path"], in("proj/clients"));
    EXPECT_EQ(binding["scope_kind"], "entity_type");
    EXPECT_EQ(binding["scope_id"], entity_type_);
    EXPECT_EQ(binding["user_id"], kDefaultUser);
    std::vector<std::string> keys;
    auto ordered = nlohmann::ordered_json::parse(first.body);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"binding_id", "user_id", "scope_kind", "scope_id",
                                              "folder_path", "created_at"}));
    EXPECT_TRUE(binding["created_at"].get<std::string>().ends_with("Z")) << first.body;

    // The same folder spelled otherwise is the same binding.
    for (const auto& spelling : {in("proj/clients"), in("proj/clients/"), in("clients-link")}) {
        auto again = create("entity_type", entity_type_, spelling);
        ASSERT_EQ(again.status, 200) << spelling << ": " << again.body;
        EXPECT_EQ(again.json(), binding) << spelling;
    }
    EXPECT_EQ(bindings_count(), "1");

    // Listed by folder, whatever the order of binding; the group's are apart.
    ASSERT_EQ(create("entity_type", entity_type_, in("proj/archive")).status, 200);
    ASSERT_EQ(create("group", group_, in("proj")).status, 200);
    auto listed = list("subject_kind=entity_type&subject_id=" + entity_type_ + "&other=1");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json()["bindings"].size(), 2u) << listed.body;
    EXPECT_EQ(listed.json()["bindings"][0]["folder_path"], in("proj/archive"));
    EXPECT_EQ(listed.json()["bindings"][1], binding);
    auto groups = list("subject_kind=group&subject_id=" + group_).json()["bindings"];
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["folder_path"], in("proj"));

    // Another user can neither see nor delete it.
    std::string target = std::string(kRoute) + "/" + binding["binding_id"].get<std::string>();
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        EXPECT_EQ(list("subject_kind=entity_type&subject_id=" + entity_type_).json()["bindings"],
                  json::array());
        expect_error(client().request("DELETE", target), 404, "NOT_FOUND", "not found",
                     "another user's binding");
    }
    auto deleted = client().request("DELETE", target);
    EXPECT_EQ(deleted.status, 204) << deleted.body;
    EXPECT_TRUE(deleted.body.empty());
    expect_error(client().request("DELETE", target), 404, "NOT_FOUND", "not found", "deleted twice");
    EXPECT_EQ(bindings_count(), "2");
}

TEST_F(FolderBindings, RefusedCreatesStoreNothing) {
    const std::string missing_type = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    const std::string strangers_type = owned_entity_type(kStranger);
    struct Case {
        const char* label;
        std::string kind, id, path, message;
    };
    const std::vector<Case> cases = {
        {"blank path, before the subject is looked at", "entity_type", missing_type, " \t ",
         "folder_path cannot be empty"},
        {"missing folder", "entity_type", entity_type_, in("proj/none"),
         "Folder not found: " + in("proj/none")},
        {"relative folder", "entity_type", entity_type_, "proj", "Folder must be an absolute path: proj"},
        {"dot-dot", "entity_type", entity_type_, in("proj/../proj2"),
         "Path may not contain '..': " + in("proj/../proj2")},
        {"a sibling of the grant", "entity_type", entity_type_, in("proj2"),
         "Root outside the folders granted in Settings: " + in("proj2")},
        {"wider than the grant", "group", group_, base_.string(),
         "Root outside the folders granted in Settings: " + base_.string()},
        {"a type that does not exist", "entity_type", missing_type, in("proj"),
         "scope entity_type " + missing_type + " not found"},
        {"another user's type", "entity_type", strangers_type, in("proj"),
         "scope entity_type " + strangers_type + " not found"},
        {"a type's id given as a group", "group", entity_type_, in("proj"),
         "scope group " + entity_type_ + " not found"},
    };
    for (const auto& [label, kind, id, path, message] : cases)
        expect_error(create(kind, id, path), 400, "BAD_REQUEST", message, label);

    // Bodies the reader refuses.
    for (const auto& body :
         {json({{"scope_kind", "Group"}, {"scope_id", group_}, {"folder_path", in("proj")}}),
          json({{"scope_kind", "group"}, {"scope_id", "nope"}, {"folder_path", in("proj")}}),
          json({{"scope_kind", "group"}, {"scope_id", group_}})}) {
        EXPECT_EQ(client().send_json("POST", kRoute, body).status, 422) << body;
    }
    EXPECT_EQ(bindings_count(), "0");
}

TEST_F(FolderBindings, ListQueriesThatDoNotFit) {
    expect_error(list("subject_kind=Group&subject_id=" + group_), 400, "BAD_REQUEST",
                 "invalid scope_kind 'Group' (expected 'entity_type' or 'group')", "case matters");
    for (const auto& query : {std::string("subject_kind=group"), "subject_id=" + group_,
                              std::string("subject_kind=group&subject_id=nope"),
                              "subject_kind=group&subject_kind=group&subject_id=" + group_}) {
        auto answer = list(query);
        EXPECT_EQ(answer.status, 400) << query << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: "))
            << query << ": " << answer.body;
    }
    auto unknown = list("subject_kind=group&subject_id=7c9e6679-7425-40de-944b-e07fc1f90ae7");
    ASSERT_EQ(unknown.status, 200) << unknown.body;
    EXPECT_EQ(unknown.json(), json({{"bindings", json::array()}}));
}

}  // namespace
}  // namespace app_test
