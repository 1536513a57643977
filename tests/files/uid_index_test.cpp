// The file uid index over HTTP, on a real folder tree: the rebuild, the
// lookup, and the move that carries the index along, all inside the folders
// the server holds as granted.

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

constexpr std::string_view kNoRoots =
    "No filesystem roots are configured. Add one in Settings → LLM → File access.";

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string note(const std::string& uid) {
    return "---\ntitle: A note\nuid: " + uid + "\n---\nbody\n";
}

// Moves a file's modification time on by whole seconds, so a rewrite is seen
// as a change whatever the clock's granularity.
void touch_later(const fs::path& path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(10));
}

// base/
//   notes/          read and write grant
//     a.md          uid alpha
//     sub/B.MD      uid beta (the extension in upper case)
//     sub2/c.txt    uid gamma
//     plain.md      no front matter
//     code.rs       front matter, but not a file the index reads
//     escape.md ->  outside/secret.md
//     out ->        outside/
//   shelf/          read grant only
//     d.md          uid delta
//   outside/secret.md  uid secret, granted nowhere
class UidIndex : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        notes_ = base_ / "notes";
        shelf_ = base_ / "shelf";
        outside_ = base_ / "outside";
        write_file(notes_ / "a.md", note("alpha"));
        write_file(notes_ / "sub" / "B.MD", note("\"beta\""));
        write_file(notes_ / "sub2" / "c.txt", note("gamma"));
        write_file(notes_ / "plain.md", "just text\n");
        write_file(notes_ / "code.rs", note("rust"));
        write_file(shelf_ / "d.md", note("delta"));
        write_file(outside_ / "secret.md", note("secret"));
        fs::create_symlink(outside_ / "secret.md", notes_ / "escape.md");
        fs::create_directory_symlink(outside_, notes_ / "out");
        grant({notes_.string(), shelf_.string()}, {notes_.string()});
        start();
    }

    void grant(const std::vector<std::string>& read, const std::vector<std::string>& write) {
        query_value(main_pool(),
                    "INSERT INTO user_agent_defaults (user_id, default_fs_roots, default_fs_write_roots) "
                    "VALUES ($1::uuid, ARRAY(SELECT jsonb_array_elements_text($2::jsonb)), "
                    "ARRAY(SELECT jsonb_array_elements_text($3::jsonb))) ON CONFLICT (user_id) DO UPDATE SET "
                    "default_fs_roots = EXCLUDED.default_fs_roots, "
                    "default_fs_write_roots = EXCLUDED.default_fs_write_roots RETURNING 1",
                    kDefaultUser, json(read).dump(), json(write).dump());
    }

    support::HttpResponse rebuild(json roots = json::array(), bool force = false) {
        return client().send_json("POST", "/api/filesystem/uid/rebuild-index",
                                  {{"roots", roots}, {"force", force}});
    }

    void expect_counts(const support::HttpResponse& response, int indexed, int skipped,
                       std::string_view context) {
        ASSERT_EQ(response.status, 200) << context << ": " << response.body;
        EXPECT_EQ(response.body, json({{"indexed", indexed}, {"skipped", skipped}}).dump()) << context;
    }

    support::HttpResponse find(std::string_view query) {
        return client().get("/api/filesystem/uid/find-by-uid?" + std::string(query));
    }

    // The stored location of a value, or "" when the lookup does not find it.
    std::string located(const std::string& uid) {
        auto found = find("uid=" + uid);
        if (found.status == 404) return {};
        EXPECT_EQ(found.status, 200) << uid << ": " << found.body;
        return found.json().value("path", "");
    }

    support::HttpResponse move(const std::string& from, const std::string& to, json roots = json::array()) {
        return client().send_json("POST", "/api/filesystem/move",
                                  {{"from_path", from}, {"to_path", to}, {"roots", roots}});
    }

    void plant_row(const std::string& uid, const std::string& path) {
        query_value(main_pool(),
                    "INSERT INTO file_uid_index (user_id, uid, absolute_path, modified_at) "
                    "VALUES ($1::uuid, $2, $3, now()) RETURNING 1",
                    kDefaultUser, uid, path);
    }

    std::string in(const fs::path& relative) const { return (base_ / relative).string(); }

    support::TempDir folder_{"uid-index"};
    fs::path base_;
    fs::path notes_;
    fs::path shelf_;
    fs::path outside_;
};

TEST_F(UidIndex, RebuildStoresValuesAndRereadsOnlyChangedFiles) {
    // Four readable files carry front matter, plain.md has none; code.rs is
    // not read, and nothing behind the links that leave the grant is.
    expect_counts(rebuild(), 5, 0, "first rebuild");
    EXPECT_EQ(located("alpha"), in("notes/a.md"));
    EXPECT_EQ(located("beta"), in("notes/sub/B.MD"));
    EXPECT_EQ(located("gamma"), in("notes/sub2/c.txt"));
    EXPECT_EQ(located("delta"), in("shelf/d.md"));
    EXPECT_EQ(located("rust"), "");
    EXPECT_EQ(located("secret"), "");

    // Files with a row and an unchanged time are not read again; plain.md,
    // which has no row, is.
    expect_counts(rebuild(), 1, 4, "unchanged");
    expect_counts(rebuild(json::array(), true), 5, 0, "forced");

    // A changed value is read again and found under it; a file that lost
    // its value loses its rows.
    write_file(notes_ / "a.md", note("alpha-2"));
    touch_later(notes_ / "a.md");
    write_file(notes_ / "sub2" / "c.txt", "no longer a note\n");
    touch_later(notes_ / "sub2" / "c.txt");
    expect_counts(rebuild(), 3, 2, "two changed");
    EXPECT_EQ(located("alpha-2"), in("notes/a.md"));
    EXPECT_EQ(located("gamma"), "");

    // A deleted file is pruned.
    fs::remove(notes_ / "sub" / "B.MD");
    expect_counts(rebuild(), 2, 2, "one deleted");
    EXPECT_EQ(located("beta"), "");
}

TEST_F(UidIndex, ReferenceKeysAreTriedInTheUsersOrder) {
    query_value(main_pool(),
                "INSERT INTO user_file_settings (user_id, reference_metadata_keys) "
                "VALUES ($1::uuid, ARRAY['ref', 'uid']) RETURNING 1",
                kDefaultUser);
    write_file(notes_ / "both.md", "---\nuid: by-uid\nref: 'by-ref'\n---\n");
    write_file(notes_ / "empty-ref.md", "---\nref: \"\"\nuid: fallback\n---\n");
    expect_counts(rebuild(json::array({notes_.string()})), 6, 0, "rebuild");
    EXPECT_EQ(located("by-ref"), in("notes/both.md"));
    EXPECT_EQ(located("by-uid"), "");
    EXPECT_EQ(located("fallback"), in("notes/empty-ref.md"));
}

TEST_F(UidIndex, LookupMatchesTheValueExactlyAndOnlyTheCallersRows) {
    expect_counts(rebuild(), 5, 0, "rebuild");
    write_file(notes_ / "plus.md", note("a+b"));
    expect_counts(rebuild(), 2, 4, "with plus.md");
    auto stranger =
        query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    query_value(main_pool(),
                "INSERT INTO file_uid_index (user_id, uid, absolute_path, modified_at) "
                "VALUES ($1::uuid, 'theirs', $2, now()) RETURNING 1",
                stranger, in("notes/a.md"));

    struct Case {
        std::string query;
        int status;
        std::string answer;  // the path, or the error message
    };
    for (const auto& [query, status, answer] : std::vector<Case>{
             {"uid=alpha", 200, in("notes/a.md")},
             {"uid=zzz&uid=alpha", 200, in("notes/a.md")},
             {"uid=a%2Bb", 200, in("notes/plus.md")},
             {"uid=a+b", 404, "not found"},
             {"uid=ALPHA", 404, "not found"},
             {"uid=", 404, "not found"},
             {"uid=theirs", 404, "not found"},
             {"UID=alpha", 400, "Missing 'uid' query parameter"},
             {"", 400, "Missing 'uid' query parameter"},
         }) {
        auto found = find(query);
        if (status == 200) {
            EXPECT_EQ(found.status, 200) << query << ": " << found.body;
            EXPECT_EQ(found.body, json({{"path", answer}}).dump()) << query;
        } else {
            expect_error(found, status, status == 404 ? "NOT_FOUND" : "BAD_REQUEST", answer, query);
        }
    }
}

TEST_F(UidIndex, RebuildTrustsOnlyRowsInsideTheRoots) {
    // Rows left from a wider grant, or pointing through a link out of the
    // grant, are not answered by the lookup and go with the next rebuild.
    plant_row("old-grant", in("outside/secret.md"));
    plant_row("through-link", in("notes/escape.md"));
    plant_row("dotted", in("notes/../outside/secret.md"));
    for (const auto* uid : {"old-grant", "through-link", "dotted"}) EXPECT_EQ(located(uid), "") << uid;

    expect_counts(rebuild(), 5, 0, "rebuild");
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT string_agg(uid, ',' ORDER BY uid) FROM file_uid_index WHERE user_id = $1::uuid",
                    kDefaultUser),
        "alpha,beta,delta,gamma");

    // A rebuild narrowed to one folder keeps only the rows inside it.
    expect_counts(rebuild(json::array({(notes_ / "sub").string()})), 0, 1, "narrowed");
    EXPECT_EQ(located("beta"), in("notes/sub/B.MD"));
    EXPECT_EQ(located("alpha"), "");
    EXPECT_EQ(located("delta"), "");

    expect_error(rebuild(json::array({outside_.string()})), 400, "BAD_REQUEST",
                 "Root outside the folders granted in Settings: " + outside_.string(),
                 "a root outside the grant");
    grant({}, {});
    expect_error(rebuild(), 400, "BAD_REQUEST", std::string(kNoRoots), "nothing granted");
    expect_error(find("uid=beta"), 400, "BAD_REQUEST", std::string(kNoRoots), "lookup without a grant");
}

TEST_F(UidIndex, ALinkLoopIsWalkedOnce) {
    fs::create_directory_symlink(notes_, notes_ / "sub" / "up");
    fs::create_directory_symlink(notes_ / "sub", notes_ / "sub" / "self");
    expect_counts(rebuild(json::array({notes_.string()})), 4, 0, "with loops");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM file_uid_index WHERE user_id = $1::uuid",
                          kDefaultUser),
              "3");
}

TEST_F(UidIndex, RebuildBodyIsReadStrictly) {
    struct Case {
        json body;
        int status;
        std::string begins;
    };
    for (const auto& [body, status, begins] : std::vector<Case>{
             {json::object(), 422, "Failed to deserialize the JSON body into the target type"},
             {{{"roots", nullptr}}, 422, "Failed to deserialize the JSON body into the target type"},
             {{{"roots", json::array()}, {"force", "yes"}}, 422, "Failed to deserialize the JSON body"},
             {json::array({json::array({notes_.string()})}), 200, "{\"indexed\":4"},
             {{{"roots", json::array()}, {"extra", {1, 2}}}, 200, "{\"indexed\":"},
         }) {
        auto response = client().send_json("POST", "/api/filesystem/uid/rebuild-index", body);
        EXPECT_EQ(response.status, status) << body.dump() << ": " << response.body;
        EXPECT_TRUE(response.body.starts_with(begins)) << body.dump() << ": " << response.body;
    }
}

TEST_F(UidIndex, AMoveCarriesTheIndexAlong) {
    expect_counts(rebuild(), 5, 0, "rebuild");
    fs::create_directories(notes_ / "archive");
    fs::create_directory_symlink(notes_ / "archive", notes_ / "archive-link");

    // A file, named through a link to its new folder: the answer gives the
    // canonical folder and the requested name.
    auto moved = move(in("notes/a.md"), in("notes/archive-link/renamed.md"));
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.body, nlohmann::ordered_json({{"from_path", in("notes/a.md")},
                                                  {"to_path", in("notes/archive/renamed.md")},
                                                  {"is_dir", false}})
                              .dump());
    EXPECT_TRUE(fs::exists(notes_ / "archive" / "renamed.md"));
    EXPECT_EQ(located("alpha"), in("notes/archive/renamed.md"));

    // A folder: everything below it follows, and a sibling whose name starts
    // with the folder's stays where it is.
    moved = move(in("notes/sub"), in("notes/archive/sub-moved/"));
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["is_dir"], true);
    EXPECT_EQ(located("beta"), in("notes/archive/sub-moved/B.MD"));
    EXPECT_EQ(located("gamma"), in("notes/sub2/c.txt"));

    // The index agrees with a fresh walk: nothing but plain.md, which has no
    // row, is read again. (The link goes first: the walk could otherwise
    // reach the archive through it and store that spelling.)
    fs::remove(notes_ / "archive-link");
    expect_counts(rebuild(), 1, 4, "after the moves");
    EXPECT_EQ(located("beta"), in("notes/archive/sub-moved/B.MD"));
}

TEST_F(UidIndex, MoveRefusalsChangeNothing) {
    fs::create_symlink("loop-b", notes_ / "loop-a");
    fs::create_symlink("loop-a", notes_ / "loop-b");
    const std::string a = in("notes/a.md");
    struct Case {
        const char* label;
        std::string from;
        std::string to;
        json roots;
        int status;
        std::string message;  // for 500, the client's text
        bool is_prefix = false;
    };
    const std::string internal(error::kInternalClientMessage);
    const std::vector<Case> cases = {
        {"a root outside the grant", a, in("notes/x.md"), json::array({"/"}), 400,
         "Root outside the folders granted in Settings: /"},
        {"a root granted for reading only", in("shelf/d.md"), in("shelf/x.md"),
         json::array({shelf_.string()}), 400,
         "Root outside the folders granted in Settings: " + shelf_.string()},
        {"no source", in("notes/none.md"), in("notes/x.md"), json::array(), 400,
         "Source not found: " + in("notes/none.md")},
        {"a source that cannot be resolved", in("notes/loop-a"), in("notes/x.md"), json::array(), 500,
         internal},
        {"a source outside the roots", in("outside/secret.md"), in("notes/x.md"), json::array(), 400,
         "Source outside allowed roots: " + in("outside/secret.md")},
        {"a source read-only to the caller", in("shelf/d.md"), in("notes/x.md"), json::array(), 400,
         "Source outside allowed roots: " + in("shelf/d.md")},
        {"a source through a link out", in("notes/escape.md"), in("notes/x.md"), json::array(), 400,
         "Source outside allowed roots: " + in("outside/secret.md")},
        {"a taken destination", a, in("notes/plain.md"), json::array(), 400,
         "Destination already exists: " + in("notes/plain.md")},
        {"onto itself", a, a, json::array(), 400, "Destination already exists: " + a},
        {"a link that resolves nowhere as destination", a, in("notes/loop-a"), json::array(), 400,
         "Destination already exists: " + in("notes/loop-a")},
        {"an empty destination", a, "", json::array(), 400, "Destination has no parent: "},
        {"a bare name", a, "x.md", json::array(), 400, "Destination parent not found (): ", true},
        {"a missing folder", a, in("notes/none/x.md"), json::array(), 400,
         "Destination parent not found (" + in("notes/none") + "): ", true},
        {"a destination outside the roots", a, in("outside/x.md"), json::array(), 400,
         "Destination outside allowed roots: " + in("outside")},
        {"a destination through a link out", a, in("notes/out/x.md"), json::array(), 400,
         "Destination outside allowed roots: " + in("outside")},
        {"a parent part", a, in("notes/sub/../x.md"), json::array(), 400,
         "Path may not contain '..': " + in("notes/sub/../x.md")},
        {"a folder into itself", in("notes/sub"), in("notes/sub/inner"), json::array(), 500, internal},
    };
    for (const auto& [label, from, to, roots, status, message, is_prefix] : cases) {
        auto refused = move(from, to, roots);
        EXPECT_EQ(refused.status, status) << label << ": " << refused.body;
        auto shown = refused.json()["error"]["message"].get<std::string>();
        if (is_prefix)
            EXPECT_TRUE(shown.starts_with(message)) << label << ": " << shown;
        else
            EXPECT_EQ(shown, message) << label;
    }
    EXPECT_TRUE(fs::exists(notes_ / "a.md"));
    EXPECT_TRUE(fs::is_directory(notes_ / "sub"));
    EXPECT_EQ(fs::read_symlink(notes_ / "loop-a"), "loop-b");
    EXPECT_TRUE(fs::exists(outside_ / "secret.md"));
    EXPECT_FALSE(fs::exists(notes_ / "x.md"));

    auto without_destination = client().send_json("POST", "/api/filesystem/move", {{"from_path", a}});
    EXPECT_EQ(without_destination.status, 422) << without_destination.body;
    EXPECT_TRUE(
        without_destination.body.starts_with("Failed to deserialize the JSON body into the target type"))
        << without_destination.body;
    grant({notes_.string()}, {});
    expect_error(move(a, in("notes/x.md")), 400, "BAD_REQUEST", std::string(kNoRoots), "no write grant");
}

}  // namespace
}  // namespace app_test
