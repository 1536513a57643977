// What a request may touch on disk, on a real folder tree: the grants read
// from the user's agent defaults, request roots narrowing them, and paths
// refused when they are malformed or lead (through links too) outside.

#include "files/file_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_database.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services::file_access;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string error_text(const AppError& error) {
    return error.message();
}

// base/
//   proj/            read grant
//     note.md
//     sub/deep.md
//     shared/        write grant nested in the read grant
//     inner.md     -> proj/note.md          link that stays inside
//     escape       -> outside/              folder link out of the grant
//     escape.md    -> outside/secret.md     file link out of the grant
//     loop_a <-> loop_b                     link loop
//     dangling_out -> outside/new.md        dangling link that leaves
//     dangling_in  -> proj/fresh.md         dangling link that stays
//   proj2/secret.md  sibling whose name starts like the grant
//   outside/secret.md
//   drop/            write grant outside every read grant
class FileAccessTree : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(folder_.path());
        proj_ = base_ / "proj";
        write_file(proj_ / "note.md");
        write_file(proj_ / "sub" / "deep.md");
        fs::create_directories(proj_ / "shared");
        write_file(base_ / "proj2" / "secret.md");
        write_file(base_ / "outside" / "secret.md");
        fs::create_directories(base_ / "drop");
        fs::create_symlink(proj_ / "note.md", proj_ / "inner.md");
        fs::create_directory_symlink(base_ / "outside", proj_ / "escape");
        fs::create_symlink(base_ / "outside" / "secret.md", proj_ / "escape.md");
        fs::create_symlink("loop_b", proj_ / "loop_a");
        fs::create_symlink("loop_a", proj_ / "loop_b");
        fs::create_symlink(base_ / "outside" / "new.md", proj_ / "dangling_out");
        fs::create_symlink("fresh.md", proj_ / "dangling_in");
    }

    std::string in(const std::string& relative) const { return (base_ / relative).string(); }

    support::TempDir folder_{"file-access"};
    fs::path base_;
    fs::path proj_;
};

TEST(FileAccessRequestPath, RefusesNulParentPartsAndOverLongPaths) {
    struct Case {
        std::string path;
        std::optional<std::string> refusal;
    };
    const std::string long_part(kMaxPartBytes + 1, 'a');
    const std::string long_whole = "/" + std::string(kMaxPathBytes, 'a');
    std::string longest_parts;  // every part at the limit, the whole within it
    while (longest_parts.size() + kMaxPartBytes + 1 <= kMaxPathBytes)
        longest_parts += "/" + std::string(kMaxPartBytes, 'b');
    for (const auto& [path, refusal] : std::vector<Case>{
             {"", std::nullopt},
             {"/home/me/proj/note.md", std::nullopt},
             {"relative/file", std::nullopt},
             {"/a/..b/c..", std::nullopt},
             {"/a/.../b", std::nullopt},
             {"/a/./b", std::nullopt},
             {longest_parts, std::nullopt},
             {"/a/../b", "Path may not contain '..': /a/../b"},
             {"..", "Path may not contain '..': .."},
             {"/a/b/..", "Path may not contain '..': /a/b/.."},
             {"../etc", "Path may not contain '..': ../etc"},
             {std::string("/a/b\0c", 6), "Path contains a NUL byte"},
             {std::string("/a/../\0", 7), "Path contains a NUL byte"},
             {"/" + long_part, "Path is too long"},
             {long_whole, "Path is too long"},
         }) {
        auto checked = check_request_path(path);
        std::string shown = path.substr(0, 60);
        if (!refusal) {
            EXPECT_TRUE(checked) << shown << ": " << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked) << shown;
        EXPECT_EQ(checked.error().kind(), error::ErrorKind::BadRequest) << shown;
        EXPECT_EQ(error_text(checked.error()), *refusal) << shown;
    }
}

TEST_F(FileAccessTree, ResolveExistingAdmitsOnlyWhatLiesInsideAfterLinks) {
    const std::vector<fs::path> roots{proj_};
    struct Case {
        std::string path;
        std::string expected;  // the canonical path, or the refusal's message
        bool is_refused;
    };
    for (const auto& [path, expected, is_refused] : std::vector<Case>{
             {in("proj/note.md"), in("proj/note.md"), false},
             {in("proj"), in("proj"), false},
             {in("proj/./sub//deep.md"), in("proj/sub/deep.md"), false},
             {in("proj/inner.md"), in("proj/note.md"), false},
             {in("proj2/secret.md"), "Path outside allowed roots: " + in("proj2/secret.md"), true},
             {in("proj/escape.md"), "Path outside allowed roots: " + in("outside/secret.md"), true},
             {in("proj/escape/secret.md"), "Path outside allowed roots: " + in("outside/secret.md"), true},
             {in("proj/../outside/secret.md"),
              "Path may not contain '..': " + in("proj/../outside/secret.md"), true},
             {in("proj/missing.md"), "File not found: " + in("proj/missing.md"), true},
             {in("proj/note.md/child"), "File not found: " + in("proj/note.md/child"), true},
             {in("proj/dangling_in"), "File not found: " + in("proj/dangling_in"), true},
             {"", "File not found: ", true},
         }) {
        auto resolved = resolve_existing(path, roots, "File not found: {}");
        if (!is_refused) {
            ASSERT_TRUE(resolved) << path << ": " << resolved.error().message();
            EXPECT_EQ(resolved->string(), expected) << path;
            continue;
        }
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error().kind(), error::ErrorKind::BadRequest) << path;
        EXPECT_EQ(error_text(resolved.error()), expected) << path;
    }
}

TEST_F(FileAccessTree, ResolveExistingOnALinkLoopIsAnInternalError) {
    auto resolved = resolve_existing(in("proj/loop_a"), {proj_}, "File not found: {}");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind(), error::ErrorKind::Internal);
    EXPECT_TRUE(error_text(resolved.error()).starts_with("Cannot access " + in("proj/loop_a") + ": "))
        << error_text(resolved.error());
}

TEST_F(FileAccessTree, ResolveNewFollowsExistingLinksEvenDanglingOnes) {
    const std::vector<fs::path> roots{proj_};
    struct Case {
        std::string path;
        std::string expected;  // the path to write, or the refusal's message
        bool is_refused;
    };
    for (const auto& [path, expected, is_refused] : std::vector<Case>{
             {in("proj/new.md"), in("proj/new.md"), false},
             {in("proj/note.md"), in("proj/note.md"), false},
             {in("proj/sub/new.md"), in("proj/sub/new.md"), false},
             {in("proj/inner.md"), in("proj/note.md"), false},
             {in("proj/dangling_in"), in("proj/fresh.md"), false},
             {in("proj/escape/new.md"), "Path outside allowed roots: " + in("outside/new.md"), true},
             {in("proj/escape.md"), "Path outside allowed roots: " + in("outside/secret.md"), true},
             {in("proj/dangling_out"), "Path outside allowed roots: " + in("outside/new.md"), true},
             {in("proj2/new.md"), "Path outside allowed roots: " + in("proj2/new.md"), true},
             {in("proj/missing/new.md"), "Parent folder not found: " + in("proj/missing"), true},
             {in("proj/note.md/new.md"), "Parent folder not found: " + in("proj/note.md"), true},
             {in("proj/sub/"), "Path has no name: " + in("proj/sub/"), true},
             {"/", "Path has no name: /", true},
             {in("proj/sub/../x"), "Path may not contain '..': " + in("proj/sub/../x"), true},
         }) {
        auto resolved = resolve_new(path, roots);
        if (!is_refused) {
            ASSERT_TRUE(resolved) << path << ": " << resolved.error().message();
            EXPECT_EQ(resolved->string(), expected) << path;
            continue;
        }
        ASSERT_FALSE(resolved) << path;
        EXPECT_EQ(resolved.error().kind(), error::ErrorKind::BadRequest) << path;
        EXPECT_EQ(error_text(resolved.error()), expected) << path;
    }
}

TEST_F(FileAccessTree, ResolveNewThroughALinkLoopIsRefused) {
    auto resolved = resolve_new(in("proj/loop_a"), {proj_});
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(error_text(resolved.error()).starts_with("Cannot access " + in("proj/loop_a") + ": "))
        << error_text(resolved.error());
}

TEST_F(FileAccessTree, GrantListsAreStoredCanonicalAndOnlyAsExistingAbsoluteFolders) {
    auto stored = canonical_grant_list({in("proj"), "", in("proj/escape"), in("proj/./sub/"), in("proj")});
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, (std::vector<std::string>{in("proj"), in("outside"), in("proj/sub")}));

    struct Case {
        std::string folder;
        std::string refusal;
    };
    for (const auto& [folder, refusal] : std::vector<Case>{
             {in("nowhere"), "Folder not found: " + in("nowhere")},
             {in("proj/note.md"), "Not a folder: " + in("proj/note.md")},
             {"proj", "Folder must be an absolute path: proj"},
             {in("proj/../outside"), "Path may not contain '..': " + in("proj/../outside")},
             {in("proj/loop_a"), "Folder not found: " + in("proj/loop_a")},
         }) {
        auto refused = canonical_grant_list({in("proj"), folder});
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest) << folder;
        EXPECT_EQ(error_text(refused.error()), refusal) << folder;
    }
}

// The grants come from the database; the paths from the same tree.
class FileAccessGrants : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        base_ = fs::canonical(folder_.path());
        for (auto name : {"proj/sub", "proj/shared", "proj2", "outside", "drop"})
            fs::create_directories(base_ / name);
        fs::create_directory_symlink(base_ / "outside", base_ / "proj" / "escape");
        user_ = new_user();
    }

    void grant(const std::optional<std::vector<std::string>>& read,
               const std::optional<std::vector<std::string>>& write) {
        auto as_json = [](const auto& list) -> std::optional<std::string> {
            if (!list) return std::nullopt;
            return nlohmann::json(*list).dump();
        };
        sql("INSERT INTO user_agent_defaults (user_id, default_fs_roots, default_fs_write_roots) VALUES ($1, "
            "(SELECT array_agg(r) FROM jsonb_array_elements_text($2::jsonb) r), "
            "(SELECT coalesce(array_agg(r), '{}') FROM jsonb_array_elements_text($3::jsonb) r)) "
            "ON CONFLICT (user_id) DO UPDATE SET default_fs_roots = EXCLUDED.default_fs_roots, "
            "default_fs_write_roots = EXCLUDED.default_fs_write_roots",
            user_, as_json(read), as_json(write));
    }

    std::vector<std::string> texts(const std::vector<fs::path>& paths) const {
        std::vector<std::string> out;
        for (const auto& path : paths) out.push_back(path.string());
        return out;
    }

    std::string in(const std::string& relative) const { return (base_ / relative).string(); }

    support::TempDir folder_{"file-access-grants"};
    fs::path base_;
    Uuid user_ = Uuid::parse("00000000-0000-0000-0000-000000000000").value();
};

TEST_F(FileAccessGrants, ReadGrantsIncludeWriteGrantsNotAlreadyCovered) {
    grant(std::vector<std::string>{in("proj"), ""}, std::vector<std::string>{in("proj/shared"), in("drop")});
    auto read = granted_roots(pool(), UserId(user_), Access::Read);
    auto write = granted_roots(pool(), UserId(user_), Access::Write);
    ASSERT_TRUE(read && write);
    EXPECT_EQ(texts(*read), (std::vector<std::string>{in("proj"), in("drop")}));
    EXPECT_EQ(texts(*write), (std::vector<std::string>{in("proj/shared"), in("drop")}));

    // Another user, with no row, has nothing.
    auto stranger = granted_roots(pool(), UserId(new_user()), Access::Read);
    ASSERT_TRUE(stranger);
    EXPECT_TRUE(stranger->empty());
}

TEST_F(FileAccessGrants, RequestRootsOnlyNarrowTheGrants) {
    grant(std::vector<std::string>{in("proj")}, std::vector<std::string>{in("proj/shared")});
    struct Case {
        Access access;
        std::vector<std::string> requested;
        std::vector<std::string> expected;  // the effective roots, or one refusal message
        bool is_refused;
    };
    for (const auto& [access, requested, expected, is_refused] : std::vector<Case>{
             {Access::Read, {}, {in("proj")}, false},
             {Access::Read, {""}, {in("proj")}, false},
             {Access::Read, {in("proj/sub"), in("proj/sub/")}, {in("proj/sub")}, false},
             {Access::Read, {in("proj/not-yet")}, {in("proj/not-yet")}, false},
             {Access::Read, {in("proj")}, {in("proj")}, false},
             {Access::Write, {}, {in("proj/shared")}, false},
             {Access::Write, {in("proj/shared")}, {in("proj/shared")}, false},
             {Access::Write,
              {in("proj/sub")},
              {"Root outside the folders granted in Settings: " + in("proj/sub")},
              true},
             {Access::Read,
              {in("proj"), in("proj2")},
              {"Root outside the folders granted in Settings: " + in("proj2")},
              true},
             {Access::Read,
              {in("proj/escape")},
              {"Root outside the folders granted in Settings: " + in("proj/escape")},
              true},
             {Access::Read, {"/"}, {"Root outside the folders granted in Settings: /"}, true},
             {Access::Read,
              {in("proj/../outside")},
              {"Path may not contain '..': " + in("proj/../outside")},
              true},
         }) {
        auto effective = effective_roots(pool(), UserId(user_), access, requested);
        auto context = ::testing::PrintToString(requested);
        if (!is_refused) {
            ASSERT_TRUE(effective) << context << ": " << effective.error().message();
            EXPECT_EQ(texts(*effective), expected) << context;
            continue;
        }
        ASSERT_FALSE(effective) << context;
        EXPECT_EQ(effective.error().kind(), error::ErrorKind::BadRequest) << context;
        EXPECT_EQ(error_text(effective.error()), expected.front()) << context;
    }
}

TEST_F(FileAccessGrants, NoGrantOfTheNeededKindIsTheNoRootsRefusal) {
    grant(std::vector<std::string>{in("proj")}, std::nullopt);
    for (auto [access, requested] : std::vector<std::pair<Access, std::vector<std::string>>>{
             {Access::Write, {}}, {Access::Write, {in("proj")}}}) {
        auto effective = effective_roots(pool(), UserId(user_), access, requested);
        ASSERT_FALSE(effective);
        EXPECT_EQ(error_text(effective.error()), kNoRootsMessage);
    }
    auto nobody = effective_roots(pool(), UserId(new_user()), Access::Read, {});
    ASSERT_FALSE(nobody);
    EXPECT_EQ(error_text(nobody.error()), kNoRootsMessage);
}

}  // namespace
