// POST /api/filesystem/uid/referencing-rows over HTTP, on a real folder tree:
// a file's reference value and the rows holding it, and the refusals that keep
// the lookup inside the folders the server holds as granted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kRoute = "/api/filesystem/uid/referencing-rows";
constexpr std::string_view kNoRoots =
    "No filesystem roots are configured. Add one in Settings → LLM → File access.";

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A front-matter file of exactly `size` bytes.
std::string padded_note(const std::string& uid, std::size_t size) {
    std::string text = "---\nuid: " + uid + "\n---\n";
    text.resize(size, 'x');
    return text;
}

class ReferencingRows : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        granted_ = base_ / "granted";
        // The agent defaults hold the user's granted read folders.
        grant({granted_.string()});

        write_file(granted_ / "notes" / "paper.md",
                   "\n\n---\ntitle: \"A paper\"\nuid: \"doc-1\"\n---\nbody\n");
        write_file(base_ / "outside" / "secret.md", "---\nuid: doc-1\n---\n");
        fs::create_symlink(base_ / "outside" / "secret.md", granted_ / "escape.md");
        start();
    }

    void grant(const std::vector<std::string>& roots) {
        query_value(main_pool(),
                    "INSERT INTO user_agent_defaults (user_id, default_fs_roots) "
                    "VALUES ($1::uuid, ARRAY(SELECT jsonb_array_elements_text($2::jsonb))) ON CONFLICT "
                    "(user_id) DO UPDATE SET "
                    "default_fs_roots = EXCLUDED.default_fs_roots RETURNING 1",
                    kDefaultUser, json(roots).dump());
    }

    support::HttpResponse look_up(const fs::path& path, json roots = nullptr) {
        if (roots.is_null()) roots = json::array({granted_.string()});
        return client().send_json("POST", kRoute, {{"roots", roots}, {"path", path.string()}});
    }

    // A type with its own table; returns {id, table}.
    std::pair<std::string, std::string> native_type(const std::string& name, const json& fields) {
        auto created = client().send_json("POST", "/api/orchestration/entity-types",
                                          {{"name", name}, {"field_definitions", fields}});
        EXPECT_EQ(created.status, 201) << created.body;
        auto type = created.json();
        return {type["entity_type_id"], type["table_name"]};
    }

    std::string insert(const std::string& table, const std::string& columns, const std::string& values,
                       std::string_view user = kDefaultUser) {
        return query_value(main_pool(),
                           "INSERT INTO " + table + " (user_id, " + columns + ") VALUES ($1::uuid, " +
                               values + ") RETURNING row_id",
                           user);
    }

    support::TempDir folder_{"referencing-rows"};
    fs::path base_;
    fs::path granted_;
};

TEST_F(ReferencingRows, AFileInAGrantedFolderListsTheRowsHoldingItsValue) {
    // "Order" and "User" are reserved words: their columns must be quoted.
    auto [articles, articles_table] = native_type(
        "Articles",
        json::array({{{"name", "Source doc"}, {"field_type", "file_reference"}, {"required", false}},
                     {{"name", "Order"}, {"field_type", "file_reference"}, {"required", false}},
                     {{"name", "Title"}, {"field_type", "text"}, {"required", false}}}));
    auto [briefs, briefs_table] = native_type(
        "Briefs", json::array({{{"name", "User"}, {"field_type", "file_reference"}, {"required", false}}}));
    native_type("Unrelated", json::array({{{"name", "Title"}, {"field_type", "text"}, {"required", false}}}));
    // Rows kept as JSON documents are never searched.
    query_value(
        main_pool(),
        "WITH t AS (INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1::uuid, "
        "'Aardvark', '[{\"name\":\"Doc\",\"field_type\":\"file_reference\",\"required\":false}]') "
        "RETURNING entity_type_id) INSERT INTO custom_entity_rows (entity_type_id, user_id, data) "
        "SELECT entity_type_id, $1::uuid, '{\"Doc\":\"doc-1\"}' FROM t RETURNING 1",
        kDefaultUser);

    auto both = insert(articles_table, "source_doc, \"order\", title", "'doc-1', 'doc-1', 'Both'");
    auto one = insert(articles_table, "\"order\", title", "'doc-1', 'One'");
    insert(articles_table, "source_doc, title", "'DOC-1', 'Other case'");
    insert(articles_table, "source_doc, title", "' doc-1', 'Blank'");
    std::string stranger =
        query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    insert(articles_table, "source_doc", "'doc-1'", stranger);
    auto brief = insert(briefs_table, "\"user\"", "'doc-1'");
    query_value(
        main_pool(),
        "INSERT INTO entity_row_verifications (row_id, user_id) VALUES ($1::uuid, $2::uuid) RETURNING 1", one,
        kDefaultUser);

    auto answer = look_up(granted_ / "notes" / "." / "paper.md");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto groups = answer.json()["groups"];
    EXPECT_EQ(answer.json()["uid"], "doc-1");
    ASSERT_EQ(groups.size(), 2u) << answer.body;

    auto article_rows = groups[0]["rows"];
    ASSERT_EQ(article_rows.size(), 2u) << answer.body;
    if (article_rows[0]["row_id"] != both) std::swap(article_rows[0], article_rows[1]);
    EXPECT_EQ(groups[0], json({{"entity_type_id", articles},
                               {"type_name", "Articles"},
                               {"count", 2},
                               {"columns", {"Source doc", "Order", "Title"}},
                               {"rows", groups[0]["rows"]}}));
    EXPECT_EQ(article_rows[0],
              json({{"row_id", both},
                    {"matched_fields", {"Source doc", "Order"}},
                    {"verified", false},
                    {"data", {{"Order", "doc-1"}, {"Source doc", "doc-1"}, {"Title", "Both"}}}}));
    EXPECT_EQ(article_rows[1],
              json({{"row_id", one},
                    {"matched_fields", {"Order"}},
                    {"verified", true},
                    {"data", {{"Order", "doc-1"}, {"Source doc", nullptr}, {"Title", "One"}}}}));
    EXPECT_EQ(groups[1], json({{"entity_type_id", briefs},
                               {"type_name", "Briefs"},
                               {"count", 1},
                               {"columns", {"User"}},
                               {"rows",
                                {{{"row_id", brief},
                                  {"matched_fields", {"User"}},
                                  {"verified", false},
                                  {"data", {{"User", "doc-1"}}}}}}}));
}

TEST_F(ReferencingRows, OnlyTheGrantedFoldersCount) {
    auto secret = fs::canonical(base_ / "outside" / "secret.md");
    write_file(granted_ / "other" / "note.md", "---\nuid: x\n---\n");
    struct Case {
        const char* label;
        fs::path path;
        json roots;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"outside every root", secret, nullptr, "Path outside allowed roots: " + secret.string()},
        {"the request names a wider root", secret, json::array({"/", base_.string()}),
         "Root outside the folders granted in Settings: /"},
        {"a link out of the root", granted_ / "escape.md", nullptr,
         "Path outside allowed roots: " + secret.string()},
        {"a sibling whose name extends the root", base_ / "granted2" / "a.md", nullptr, ""},
        {"the request narrows the grant", granted_ / "other" / "note.md",
         json::array({(granted_ / "notes").string()}),
         "Path outside allowed roots: " + (granted_ / "other" / "note.md").string()},
        {"a missing file", granted_ / "nothing.md", nullptr,
         "File not found: " + (granted_ / "nothing.md").string()},
    };
    write_file(base_ / "granted2" / "a.md", "---\nuid: x\n---\n");
    for (const auto& [label, path, roots, message] : cases) {
        auto expected = std::string(message).empty()
                            ? "Path outside allowed roots: " + fs::canonical(path).string()
                            : message;
        expect_error(look_up(path, roots), 400, "BAD_REQUEST", expected, label);
    }

    // A request naming no root searches every grant.
    for (auto roots : {json::array(), json::array({""})}) {
        auto answer = look_up(granted_ / "notes" / "paper.md", roots);
        EXPECT_EQ(answer.status, 200) << roots << ": " << answer.body;
        EXPECT_EQ(answer.json()["uid"], "doc-1") << roots;
    }

    // Nothing stored: nothing granted, whatever the request names.
    grant({});
    expect_error(look_up(granted_ / "notes" / "paper.md"), 400, "BAD_REQUEST", kNoRoots, "no stored grant");
}

TEST_F(ReferencingRows, FilesThatAreNotSearchedOrCannotBeRead) {
    write_file(granted_ / "NOTES.MD", "---\nuid: upper\n---\n");
    write_file(granted_ / "data.json", "---\nuid: json\n---\n");
    write_file(granted_ / "notes.mdx", "---\nuid: mdx\n---\n");
    write_file(granted_ / "notes.yml.bak", "---\nuid: bak\n---\n");
    write_file(granted_ / ".md", "---\nuid: hidden\n---\n");
    write_file(granted_ / "plain.txt", "no front matter\n");
    write_file(granted_ / "unclosed.md", "---\nuid: open\n");
    write_file(granted_ / "bom.md", "\xEF\xBB\xBF---\nuid: bom\n---\n");
    write_file(granted_ / "empty-value.yaml", "---\nuid: ''\n---\n");
    write_file(granted_ / "exact.md", padded_note("exact", 262'144));
    fs::create_directories(granted_ / "folder.md");
    fs::create_symlink(granted_ / "NOTES.MD", granted_ / "link-without-extension");

    struct Case {
        const char* name;
        json uid;
    };
    for (const auto& [name, uid] : std::initializer_list<Case>{{"NOTES.MD", "upper"},
                                                               {"data.json", nullptr},
                                                               {"notes.mdx", nullptr},
                                                               {"notes.yml.bak", nullptr},
                                                               {".md", nullptr},
                                                               {"plain.txt", nullptr},
                                                               {"unclosed.md", nullptr},
                                                               {"bom.md", nullptr},
                                                               {"empty-value.yaml", nullptr},
                                                               {"exact.md", "exact"},
                                                               {"folder.md", nullptr},
                                                               {"link-without-extension", "upper"}}) {
        auto answer = look_up(granted_ / name);
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        EXPECT_EQ(answer.json(), json({{"uid", uid}, {"groups", json::array()}})) << name;
    }

    // Too big or not text: refused with a reason, not answered as "no value".
    write_file(granted_ / "big.md", padded_note("big", 262'145));
    write_file(granted_ / "binary.md", std::string("---\nuid: bin\n---\n\0\x01\x02", 20));
    auto big = look_up(granted_ / "big.md");
    expect_error(big, 400, "BAD_REQUEST",
                 "File too large to search for a reference value: " + (granted_ / "big.md").string() +
                     " is 262145 bytes, at most 262144 are read",
                 "big");
    expect_error(look_up(granted_ / "binary.md"), 400, "BAD_REQUEST",
                 "Not a text file: " + (granted_ / "binary.md").string() +
                     " holds binary data and has no front matter to read",
                 "binary");
}

TEST_F(ReferencingRows, TheUsersKeysAreTriedInTheirOrder) {
    write_file(granted_ / "both.md", "---\nuid: by-uid\nref: by-ref\n---\n");
    write_file(granted_ / "empty-ref.md", "---\nref: \"\"\nuid: by-uid\n---\n");
    query_value(
        main_pool(),
        "INSERT INTO user_file_settings (user_id, reference_metadata_keys) VALUES ($1::uuid, '{ref,uid}') "
        "RETURNING 1",
        kDefaultUser);
    EXPECT_EQ(look_up(granted_ / "both.md").json()["uid"], "by-ref");
    EXPECT_EQ(look_up(granted_ / "empty-ref.md").json()["uid"], "by-uid");
}

}  // namespace
}  // namespace app_test
