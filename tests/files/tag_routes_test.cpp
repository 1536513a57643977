// The tag routes under /api/automation over HTTP: bindings of tags to
// tag-triggered workflows, ignored tags, and the scan of real folders that the
// user granted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kBindings = "/api/automation/tag-bindings";
constexpr std::string_view kIgnored = "/api/automation/ignored-tags";
constexpr std::string_view kScan = "/api/automation/tag-scan";

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The keys of a JSON object in the order the body wrote them.
std::vector<std::string> key_order(const std::string& body) {
    std::vector<std::string> keys;
    auto object = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class TagRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
    }

    // The workflows area owns unified_workflows; until its migration lands,
    // the tests stand in a table with the columns that bindings read.
    std::string workflow(const std::string& name, const std::string& mode,
                         std::string_view user = kDefaultUser) {
        query_value(
            main_pool(),
            "CREATE TABLE IF NOT EXISTS unified_workflows (workflow_id UUID PRIMARY KEY DEFAULT "
            "gen_random_uuid(), user_id UUID NOT NULL, name TEXT NOT NULL, execution_mode TEXT NOT NULL)");
        return query_value(main_pool(),
                           "INSERT INTO unified_workflows (user_id, name, execution_mode) "
                           "VALUES ($1::uuid, $2, $3) RETURNING workflow_id",
                           user, name, mode);
    }

    std::string stranger() {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }

    support::HttpResponse bind(const json& tag, const std::string& workflow_id) {
        return client().send_json("POST", kBindings, {{"tag", tag}, {"workflow_id", workflow_id}});
    }

    support::HttpResponse rebind(const std::string& binding_id, const std::string& workflow_id) {
        return client().send_json("PATCH", std::string(kBindings) + "/" + binding_id,
                                  {{"workflow_id", workflow_id}});
    }

    support::HttpResponse unbind(const std::string& binding_id) {
        return client().request("DELETE", std::string(kBindings) + "/" + binding_id);
    }

    support::HttpResponse ignore(const json& tag) {
        return client().send_json("POST", kIgnored, {{"tag", tag}});
    }

    support::HttpResponse unignore(std::string_view encoded_tag) {
        return client().request("DELETE", std::string(kIgnored) + "/" + std::string(encoded_tag));
    }

    json listed(std::string_view route) {
        auto answer = client().get(route);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
};

TEST_F(TagRoutes, ABindingIsCreatedListedRepointedAndRemovedKeepingItsRow) {
    auto triage = workflow("Triage", "tag_triggered");
    auto archive = workflow("Archive", "tag_triggered");

    auto created = bind(" #inbox ", triage);
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(key_order(created.body),
              (std::vector<std::string>{"binding_id", "user_id", "tag", "workflow_id", "created_at",
                                        "updated_at", "deleted_at"}));
    auto binding = created.json();
    EXPECT_EQ(binding["tag"], "inbox");
    EXPECT_EQ(binding["user_id"], kDefaultUser);
    EXPECT_EQ(binding["workflow_id"], triage);
    EXPECT_TRUE(binding["deleted_at"].is_null());
    EXPECT_EQ(binding["created_at"], binding["updated_at"]);
    std::string id = binding["binding_id"];

    ASSERT_EQ(bind("alpha", archive).status, 201);
    auto list = listed(kBindings);
    ASSERT_EQ(list["data"].size(), 2u) << list;
    EXPECT_EQ(list["data"][0]["tag"], "alpha");
    auto inbox = list["data"][1];
    auto as_written = nlohmann::ordered_json::parse(client().get(kBindings).body);
    EXPECT_EQ(key_order(as_written["data"][1].dump()),
              (std::vector<std::string>{"binding_id", "user_id", "tag", "workflow_id", "workflow_name",
                                        "workflow_execution_mode", "created_at", "updated_at"}));
    EXPECT_EQ(inbox["workflow_name"], "Triage");
    EXPECT_EQ(inbox["workflow_execution_mode"], "tag_triggered");

    auto repointed = rebind(id, archive);
    ASSERT_EQ(repointed.status, 200) << repointed.body;
    EXPECT_EQ(repointed.json()["workflow_id"], archive);
    EXPECT_EQ(repointed.json()["tag"], "inbox");
    EXPECT_EQ(repointed.json()["created_at"], binding["created_at"]);
    EXPECT_TRUE(repointed.json()["deleted_at"].is_null());

    EXPECT_EQ(unbind(id).status, 204);
    expect_error(unbind(id), 404, "NOT_FOUND", "not found", "removing twice");
    expect_error(rebind(id, triage), 404, "NOT_FOUND", "not found", "changing a removed binding");
    EXPECT_EQ(listed(kBindings)["data"].size(), 1u);
    EXPECT_NE(query_value(main_pool(),
                          "SELECT deleted_at FROM tag_workflow_bindings WHERE binding_id = $1::uuid", id),
              "");

    // Once removed, the tag can be bound again, as a new binding.
    auto again = bind("inbox", triage);
    ASSERT_EQ(again.status, 201) << again.body;
    EXPECT_NE(again.json()["binding_id"], id);
}

TEST_F(TagRoutes, ATagHasOneActiveBindingButLetterCaseMakesAnotherTag) {
    auto triage = workflow("Triage", "tag_triggered");
    auto other = workflow("Other", "tag_triggered");
    auto first = bind("inbox", triage);
    ASSERT_EQ(first.status, 201);

    expect_error(bind("#inbox", other), 409, "CONFLICT",
                 "Tag #inbox is already bound. Update or delete the existing binding first.", "bound again");
    auto list = listed(kBindings)["data"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["workflow_id"], triage) << "the existing binding is unchanged";

    EXPECT_EQ(bind("Inbox", other).status, 201);
    EXPECT_EQ(listed(kBindings)["data"].size(), 2u);
}

TEST_F(TagRoutes, BindingRefusalsNameTheRuleThatFailed) {
    auto agent = workflow("Agent", "agent");
    auto triage = workflow("Triage", "tag_triggered");
    auto foreign = workflow("Theirs", "tag_triggered", stranger());
    const std::string missing = "0b7c6a52-8f0e-4d4e-9a39-3c1f1f0a9d11";

    struct Case {
        const char* name;
        json tag;
        std::string workflow_id;
        std::string message;
    };
    for (const auto& [name, tag, workflow_id, message] : std::vector<Case>{
             {"empty tag", "", triage, "tag must not be empty"},
             {"only a hash sign", "#", triage, "tag must not be empty"},
             {"two hash signs", "##inbox", triage, "tag must start with a letter (a-z, A-Z)"},
             {"starts with a digit", "9lives", triage, "tag must start with a letter (a-z, A-Z)"},
             {"hyphen", "to-do", triage, "tag may only contain letters, digits, and underscores"},
             {"the tag is checked before the workflow", "to-do", agent,
              "tag may only contain letters, digits, and underscores"},
             {"no such workflow", "inbox", missing, "Workflow " + missing + " not found"},
             {"another user's workflow", "inbox", foreign, "Workflow " + foreign + " not found"},
             {"wrong mode", "inbox", agent,
              "Workflow " + agent +
                  " has execution_mode 'agent'; only 'tag_triggered' workflows can be bound to a tag. Create "
                  "the "
                  "workflow with the \"Triggered by tag\" mode."},
         }) {
        expect_error(bind(tag, workflow_id), 400, "BAD_REQUEST", message, name);
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM tag_workflow_bindings"), "0")
        << "nothing written";

    // The workflow is checked before the binding is looked up.
    expect_error(
        rebind(missing, agent), 400, "BAD_REQUEST",
        "Workflow " + agent +
            " has execution_mode 'agent'; only 'tag_triggered' workflows can be bound to a tag. Create the "
            "workflow with the \"Triggered by tag\" mode.",
        "unknown binding, unsuitable workflow");
    expect_error(rebind(missing, triage), 404, "NOT_FOUND", "not found", "unknown binding");

    EXPECT_EQ(client().send_json("POST", kBindings, {{"tag", "inbox"}}).status, 422) << "workflow_id missing";
    EXPECT_EQ(client().send_json("POST", kBindings, {{"tag", "inbox"}, {"workflow_id", "nope"}}).status, 422);
    EXPECT_EQ(rebind("nope", triage).status, 400) << "a path id that is not a UUID";
}

TEST_F(TagRoutes, AnotherUsersBindingsAreNeitherListedNorChangeable) {
    auto user = stranger();
    auto theirs_workflow = workflow("Theirs", "tag_triggered", user);
    auto mine_workflow = workflow("Mine", "tag_triggered");
    auto theirs = query_value(main_pool(),
                              "INSERT INTO tag_workflow_bindings (user_id, tag, workflow_id) "
                              "VALUES ($1::uuid, 'inbox', $2::uuid) RETURNING binding_id",
                              user, theirs_workflow);

    EXPECT_EQ(listed(kBindings), json({{"data", json::array()}}));
    expect_error(rebind(theirs, mine_workflow), 404, "NOT_FOUND", "not found", "change another user's");
    expect_error(unbind(theirs), 404, "NOT_FOUND", "not found", "remove another user's");
    EXPECT_EQ(bind("inbox", mine_workflow).status, 201) << "their tag does not conflict with mine";
}

TEST_F(TagRoutes, WithoutAnyWorkflowNothingCanBeBound) {
    // No workflow has been made, so there may be no workflows table at all:
    // the routes still answer as for a user without workflows.
    EXPECT_EQ(listed(kBindings), json({{"data", json::array()}}));
    const std::string id = "0b7c6a52-8f0e-4d4e-9a39-3c1f1f0a9d11";
    expect_error(bind("inbox", id), 400, "BAD_REQUEST", "Workflow " + id + " not found", "no workflows");
}

TEST_F(TagRoutes, IgnoredTagsAreAddedOnceAndRemovedByPathWithOrWithoutTheHash) {
    auto added = ignore(" #inbox ");
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(key_order(added.body), (std::vector<std::string>{"user_id", "tag", "ignored_at"}));
    EXPECT_EQ(added.json()["tag"], "inbox");
    EXPECT_EQ(added.json()["user_id"], kDefaultUser);

    auto repeated = ignore("inbox");
    ASSERT_EQ(repeated.status, 201) << repeated.body;
    EXPECT_EQ(repeated.json(), added.json()) << "the stored row, with its first ignored_at";
    ASSERT_EQ(ignore("Inbox").status, 201);
    ASSERT_EQ(ignore("alpha").status, 201);

    // Another user's ignored tags never show.
    query_value(main_pool(),
                "INSERT INTO ignored_tags (user_id, tag) VALUES ($1::uuid, 'theirs') RETURNING 1",
                stranger());
    // Ordered by tag as the database orders text.
    std::string tags;
    auto list = listed(kIgnored);
    for (const auto& ignored : list["data"])
        tags += (tags.empty() ? "" : ",") + ignored["tag"].get<std::string>();
    EXPECT_EQ(tags, query_value(main_pool(),
                                "SELECT string_agg(tag, ',' ORDER BY tag) FROM ignored_tags "
                                "WHERE user_id = $1::uuid",
                                kDefaultUser));
    EXPECT_EQ(tags.size(), std::string("alpha,Inbox,inbox").size()) << tags;

    EXPECT_EQ(unignore("%23inbox").status, 204);
    expect_error(unignore("inbox"), 404, "NOT_FOUND", "not found", "removed already");
    EXPECT_EQ(unignore("Inbox").status, 204);
    EXPECT_EQ(listed(kIgnored)["data"].size(), 1u);
}

TEST_F(TagRoutes, IgnoredTagRefusals) {
    struct Case {
        const char* name;
        support::HttpResponse answer;
        std::string message;
    };
    for (const auto& [name, answer, message] : std::vector<Case>{
             {"empty tag", ignore(""), "tag must not be empty"},
             {"blanks only", ignore("   "), "tag must not be empty"},
             {"an encoded hash sign alone in the path", unignore("%23"), "tag must not be empty"},
             {"hyphen", ignore("to-do"), "tag may only contain letters, digits, and underscores"},
             {"hyphen in the path", unignore("to-do"),
              "tag may only contain letters, digits, and underscores"},
             {"starts with a digit", ignore("1abc"), "tag must start with a letter (a-z, A-Z)"},
         }) {
        expect_error(answer, 400, "BAD_REQUEST", message, name);
    }
    EXPECT_EQ(client().send_json("POST", kIgnored, json::object()).status, 422) << "tag missing";
    EXPECT_EQ(client().send_json("POST", kIgnored, {{"tag", 5}}).status, 422) << "tag not a string";
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM ignored_tags"), "0") << "nothing written";
}

class TagScan : public TagRoutes {
protected:
    void SetUp() override {
        TagRoutes::SetUp();
        base_ = fs::canonical(folder_.path());
        granted_ = base_ / "granted";
        fs::create_directories(granted_);
    }

    void grant(const std::vector<std::string>& roots) {
        query_value(main_pool(),
                    "INSERT INTO user_agent_defaults (user_id, default_fs_roots) "
                    "VALUES ($1::uuid, ARRAY(SELECT jsonb_array_elements_text($2::jsonb))) ON CONFLICT "
                    "(user_id) DO UPDATE SET default_fs_roots = EXCLUDED.default_fs_roots RETURNING 1",
                    kDefaultUser, json(roots).dump());
    }

    support::HttpResponse scan(const json& roots) {
        return client().send_json("POST", kScan, {{"roots", roots}});
    }

    // The answer without its timing, which no test can predict.
    static json without_duration(json answer) {
        EXPECT_TRUE(answer["scan_stats"]["duration_ms"].is_number_unsigned()) << answer;
        answer["scan_stats"].erase("duration_ms");
        return answer;
    }

    support::TempDir folder_{"tag-scan"};
    fs::path base_;
    fs::path granted_;
};

TEST_F(TagScan, SplitsTagsIntoBoundWithTheirLinesAndUnboundByFrequency) {
    grant({granted_.string()});
    auto note = granted_ / "inbox.md";
    write_file(note,
               "# Notes\n"
               "\n"
               "- [ ] call #inbox\n"
               "#Inbox is another tag\n"
               "#ignored #shared\n"
               "```\n"
               "#inbox #inbox twice  \n");  // inside an unclosed fence: not scanned
    write_file(granted_ / "a" / "later.md",
               "#many #many #many #many #many\n"
               "#beta #beta #beta #Beta #Beta #Beta\n"
               "- [ ] #inbox #inbox twice  \r\n");
    auto triage = workflow("Triage", "tag_triggered");
    ASSERT_EQ(bind("inbox", triage).status, 201);
    auto shared_binding = bind("shared", triage).json()["binding_id"];
    ASSERT_EQ(bind("nowhere", triage).status, 201);
    // The scan shows the workflow as it is now, not as it was when bound.
    query_value(main_pool(),
                "UPDATE unified_workflows SET execution_mode = 'agent', name = 'Triage (agent)' "
                "WHERE workflow_id = $1::uuid RETURNING 1",
                triage);
    for (auto tag : {"ignored", "shared", "inbox"}) ASSERT_EQ(ignore(tag).status, 201);
    // The line of a.md fired before: its state is found by file, line hash
    // (trailing white space aside) and tag, whatever its line number.
    auto later = (granted_ / "a" / "later.md").string();
    query_value(main_pool(),
                "INSERT INTO tag_match_state (user_id, file_path, line_text_hash, tag, status) "
                "VALUES ($1::uuid, $2, sha256(convert_to('- [ ] #inbox #inbox twice', 'UTF8')), 'inbox', "
                "'approved') RETURNING 1",
                kDefaultUser, later);

    auto answer = scan({granted_.string()});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(key_order(answer.body),
              (std::vector<std::string>{"bound", "discovered_unbound", "scan_stats"}));
    auto body = without_duration(answer.json());

    auto bound_inbox = body["bound"][0];
    ASSERT_EQ(bound_inbox["matches"].size(), 3u) << body;
    const std::string twice_hash = bound_inbox["matches"][1]["line_text_hash"];
    const std::string call_hash = bound_inbox["matches"][2]["line_text_hash"];
    EXPECT_EQ(twice_hash.size(), 44u);
    EXPECT_TRUE(twice_hash.ends_with("="));
    auto binding = listed(kBindings)["data"];
    json expected = {
        {"bound",
         {{{"tag", "inbox"},
           {"binding_id", binding[0]["binding_id"]},
           {"workflow_id", triage},
           {"workflow_name", "Triage (agent)"},
           {"workflow_execution_mode", "agent"},
           {"matches",
            {{{"file_path", later},
              {"line_number", 3},
              {"line_text", "- [ ] #inbox #inbox twice  "},
              {"line_text_hash", twice_hash},
              {"prior_state", "approved"}},
             {{"file_path", later},
              {"line_number", 3},
              {"line_text", "- [ ] #inbox #inbox twice  "},
              {"line_text_hash", twice_hash},
              {"prior_state", "approved"}},
             {{"file_path", note.string()},
              {"line_number", 3},
              {"line_text", "- [ ] call #inbox"},
              {"line_text_hash", call_hash},
              {"prior_state", "untouched"}}}}},
          {{"tag", "shared"},
           {"binding_id", shared_binding},
           {"workflow_id", triage},
           {"workflow_name", "Triage (agent)"},
           {"workflow_execution_mode", "agent"},
           {"matches",
            {{{"file_path", note.string()},
              {"line_number", 5},
              {"line_text", "#ignored #shared"},
              {"line_text_hash", body["bound"][1]["matches"][0]["line_text_hash"]},
              {"prior_state", "untouched"}}}}}}},
        {"discovered_unbound",
         {{{"tag", "many"}, {"occurrence_count", 5}},
          {{"tag", "Beta"}, {"occurrence_count", 3}},
          {{"tag", "beta"}, {"occurrence_count", 3}},
          {{"tag", "Inbox"}, {"occurrence_count", 1}}}},
        {"scan_stats", {{"files_scanned", 2}, {"files_skipped", 0}, {"matches_found", 17}}},
    };
    EXPECT_EQ(body, expected) << body.dump(2);

    // Scanning writes nothing.
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM tag_match_state"), "1");
}

TEST_F(TagScan, RootsMustLieInsideTheGrantAndAreWalkedInTheirCanonicalForm) {
    write_file(granted_ / "sub" / "n.md", "#inner\n");
    write_file(base_ / "outside" / "o.md", "#outside\n");
    fs::create_directory_symlink(granted_ / "sub", base_ / "shortcut");
    fs::create_directory_symlink(base_ / "outside", granted_ / "escape");

    expect_error(scan({granted_.string()}), 400, "BAD_REQUEST",
                 "No filesystem roots are configured. Add one in Settings → LLM → File access.",
                 "nothing granted");
    grant({granted_.string()});

    expect_error(scan({(base_ / "outside").string()}), 400, "BAD_REQUEST",
                 "Root outside the folders granted in Settings: " + (base_ / "outside").string(),
                 "outside the grant");
    expect_error(scan({(granted_ / "escape").string()}), 400, "BAD_REQUEST",
                 "Root outside the folders granted in Settings: " + (granted_ / "escape").string(),
                 "a link inside the grant that leaves it");

    struct Case {
        const char* name;
        json roots;
        std::uint32_t files_scanned;
    };
    for (const auto& [name, roots, files_scanned] : std::initializer_list<Case>{
             {"no roots named: every granted folder", json::array(), 1},
             {"empty strings are dropped", json::array({""}), 1},
             {"a link to a granted folder, walked where it leads",
              json::array({(base_ / "shortcut").string()}), 1},
             {"a root and a folder inside it", json::array({granted_.string(), (granted_ / "sub").string()}),
              2},
             {"a granted folder that does not exist yet", json::array({(granted_ / "later").string()}), 0},
         }) {
        auto answer = scan(roots);
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        auto body = answer.json();
        EXPECT_EQ(body["scan_stats"]["files_scanned"], files_scanned) << name << ": " << body;
        EXPECT_EQ(body["scan_stats"]["matches_found"], files_scanned) << name << ": " << body;
        for (const auto& unbound : body["discovered_unbound"])
            EXPECT_EQ(unbound["tag"], "inner") << name << ": the link out of the grant is not followed";
        if (files_scanned == 1) {
            EXPECT_EQ(body["discovered_unbound"], json::array({{{"tag", "inner"}, {"occurrence_count", 1}}}))
                << name;
        }
    }

    EXPECT_EQ(client().send_json("POST", kScan, json::object()).status, 422) << "roots missing";
    EXPECT_EQ(client().send_json("POST", kScan, {{"roots", {1}}}).status, 422) << "a root that is not text";
}

}  // namespace
}  // namespace app_test
