// The file operations under /api/filesystem over HTTP, on a real folder tree:
// listing, reading, replacing, creating and deleting inside the folders the
// server holds as granted, and the refusals that keep every request there.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kCap = 262144;
constexpr std::string_view kNotFoundText = "No such file or directory (os error 2)";

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_whole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Staging files a save may leave beside its target: ".{name}.orvel-{n}.tmp".
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

// base/
//   granted/              read and write grant
//     docs/ a.txt B.txt sub/
//     .env                hidden file
//     .git/               hidden folder, ignored like any hidden entry
//     escape     -> outside/             folder link out of the grant
//     secret.txt -> outside/secret.txt   file link out of the grant
//     dangling   -> outside/planted.txt  dangling link out of the grant
//     loop       -> loop                 a link that never resolves
//     cycle      -> .                    a link back to its own folder
//   readonly/note.txt     read grant only
//   outside/secret.txt    granted to nobody
//   data-home/            the trash's home (XDG_DATA_HOME)
class FileOperations : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        granted_ = base_ / "granted";
        readonly_ = base_ / "readonly";
        outside_ = base_ / "outside";
        write_file(granted_ / "docs" / "a.txt", "a\nb\nc\n");
        write_file(granted_ / "docs" / "B.txt", "bee");
        fs::create_directories(granted_ / "docs" / "sub");
        write_file(granted_ / ".env", "KEY=1");
        fs::create_directories(granted_ / ".git");
        write_file(readonly_ / "note.txt", "keep me");
        write_file(outside_ / "secret.txt", "secret");
        fs::create_directory_symlink(outside_, granted_ / "escape");
        fs::create_symlink(outside_ / "secret.txt", granted_ / "secret.txt");
        fs::create_symlink(outside_ / "planted.txt", granted_ / "dangling");
        fs::create_symlink("loop", granted_ / "loop");
        fs::create_directory_symlink(".", granted_ / "cycle");
        data_home_.emplace("XDG_DATA_HOME", (base_ / "data-home").string());

        query_value(main_pool(),
                    "INSERT INTO user_agent_defaults (user_id, default_fs_roots, default_fs_write_roots) "
                    "VALUES ($1::uuid, ARRAY[$2, $3], ARRAY[$2]) RETURNING 1",
                    kDefaultUser, granted_.string(), readonly_.string());
        start();
    }

    support::HttpResponse post(std::string_view operation, json body) const {
        return client().send_json("POST", "/api/filesystem/" + std::string(operation), body);
    }

    json granted_roots() const { return json::array({granted_.string()}); }

    support::TempDir folder_{"file-operations"};
    fs::path base_;
    fs::path granted_;
    fs::path readonly_;
    fs::path outside_;
    std::optional<support::ScopedEnv> data_home_;
};

TEST_F(FileOperations, ListingShowsFoldersFirstAndLeavesHiddenEntriesOut) {
    auto listed = post("list", {{"roots", granted_roots()}});
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto body = listed.json();
    EXPECT_EQ(body["path"], granted_.string());
    EXPECT_EQ(body["roots"], granted_roots());
    EXPECT_EQ(body["total_entries"], 6);
    EXPECT_EQ(body["truncated"], false);
    // Links are listed as themselves, never as the folder they lead to.
    std::vector<std::pair<std::string, bool>> shown;
    for (const auto& entry : body["entries"]) shown.emplace_back(entry["name"], entry["is_dir"]);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"docs", true},
                                                                {"cycle", false},
                                                                {"dangling", false},
                                                                {"escape", false},
                                                                {"loop", false},
                                                                {"secret.txt", false}}));
    EXPECT_EQ(
        body["entries"][0],
        json(
            {{"name", "docs"}, {"path", (granted_ / "docs").string()}, {"is_dir", true}, {"size", nullptr}}));

    auto docs = post("list", {{"path", (granted_ / "cycle" / "docs").string()}, {"roots", granted_roots()}});
    ASSERT_EQ(docs.status, 200) << docs.body;
    EXPECT_EQ(docs.json()["path"], (granted_ / "docs").string());
    // Byte order: "B" sorts before "a".
    EXPECT_EQ(docs.json()["entries"], json::array({{{"name", "sub"},
                                                    {"path", (granted_ / "docs" / "sub").string()},
                                                    {"is_dir", true},
                                                    {"size", nullptr}},
                                                   {{"name", "B.txt"},
                                                    {"path", (granted_ / "docs" / "B.txt").string()},
                                                    {"is_dir", false},
                                                    {"size", 3}},
                                                   {{"name", "a.txt"},
                                                    {"path", (granted_ / "docs" / "a.txt").string()},
                                                    {"is_dir", false},
                                                    {"size", 6}}}));

    auto hidden = post("list", {{"roots", granted_roots()}, {"include_hidden", true}});
    ASSERT_EQ(hidden.status, 200) << hidden.body;
    EXPECT_EQ(hidden.json()["total_entries"], 8);
    EXPECT_EQ(hidden.json()["entries"][0]["name"], ".git");
    EXPECT_EQ(hidden.json()["entries"][2]["name"], ".env");
}

TEST_F(FileOperations, ListingTargetAndLimit) {
    for (int index = 0; index < 2100; ++index)
        write_file(granted_ / "many" / fmt::format("f{:04}", index), "");
    const auto many = (granted_ / "many").string();
    struct Case {
        json body;
        std::string listed;
        std::size_t shown;
        bool truncated;
    };
    for (const auto& [body, listed, shown, truncated] : std::initializer_list<Case>{
             {{{"path", many}, {"roots", granted_roots()}}, many, 500, true},
             {{{"path", many}, {"roots", granted_roots()}, {"limit", 0}}, many, 1, true},
             {{{"path", many}, {"roots", granted_roots()}, {"limit", 5000}}, many, 2000, true},
             {{{"path", (granted_ / "docs").string()}, {"roots", granted_roots()}, {"limit", 3}},
              (granted_ / "docs").string(),
              3,
              false},
             {{{"path", (granted_ / "docs").string()}, {"roots", granted_roots()}, {"limit", 2}},
              (granted_ / "docs").string(),
              2,
              true},
             // No path, a null or an empty one: the first root, empty strings skipped.
             {{{"path", nullptr}, {"roots", {"", many}}}, many, 500, true},
             {{{"path", ""}, {"roots", {many}}, {"limit", 2000}}, many, 2000, true},
             // No roots: every read grant, the first listed.
             {json::object(), granted_.string(), 7, false},
         }) {
        auto answer = post("list", body);
        ASSERT_EQ(answer.status, 200) << body << ": " << answer.body;
        EXPECT_EQ(answer.json()["path"], listed) << body;
        EXPECT_EQ(answer.json()["entries"].size(), shown) << body;
        EXPECT_EQ(answer.json()["truncated"], truncated) << body;
    }
    EXPECT_EQ(post("list", {{"path", many}, {"roots", granted_roots()}}).json()["total_entries"], 2100);
    EXPECT_EQ(post("list", json::object()).json()["roots"],
              json::array({granted_.string(), readonly_.string()}));
}

TEST_F(FileOperations, EveryOperationStaysInsideTheGrants) {
    const auto in = [&](const std::string& relative) { return (granted_ / relative).string(); };
    const auto readonly_roots = json::array({readonly_.string()});
    struct Case {
        std::string operation;
        json body;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        // Outside the grants, directly or through links.
        {"list",
         {{"path", outside_.string()}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + outside_.string()},
        {"list",
         {{"path", in("escape")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + outside_.string()},
        {"list",
         {{"roots", {outside_.string()}}},
         400,
         "Root outside the folders granted in Settings: " + outside_.string()},
        {"read",
         {{"path", in("secret.txt")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + (outside_ / "secret.txt").string()},
        {"read",
         {{"path", in("cycle/escape/secret.txt")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + (outside_ / "secret.txt").string()},
        {"write",
         {{"path", in("secret.txt")}, {"content", "x"}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + (outside_ / "secret.txt").string()},
        {"create_file",
         {{"path", in("escape/new.txt")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + outside_.string()},
        {"create_folder",
         {{"path", in("escape/new")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + outside_.string()},
        {"delete",
         {{"path", in("escape/secret.txt")}, {"roots", granted_roots()}},
         400,
         "Path outside allowed roots: " + (outside_ / "secret.txt").string()},
        // A dangling link is something: creating never writes through it.
        {"create_file",
         {{"path", in("dangling")}, {"roots", granted_roots()}, {"content", "planted"}},
         400,
         "A file already exists at " + in("dangling") + "."},
        // Changes need a write grant.
        {"write",
         {{"path", (readonly_ / "note.txt").string()}, {"content", "x"}, {"roots", readonly_roots}},
         400,
         "Root outside the folders granted in Settings: " + readonly_.string()},
        {"write",
         {{"path", (readonly_ / "note.txt").string()}, {"content", "x"}},
         400,
         "Path outside allowed roots: " + (readonly_ / "note.txt").string()},
        {"create_file",
         {{"path", (readonly_ / "new.txt").string()}},
         400,
         "Path outside allowed roots: " + readonly_.string()},
        {"delete",
         {{"path", (readonly_ / "note.txt").string()}},
         400,
         "Path outside allowed roots: " + (readonly_ / "note.txt").string()},
        // Malformed paths.
        {"read",
         {{"path", in("docs/../../outside/secret.txt")}, {"roots", granted_roots()}},
         400,
         "Path may not contain '..': " + in("docs/../../outside/secret.txt")},
        {"delete",
         {{"path", in("docs/..")}, {"roots", granted_roots()}},
         400,
         "Path may not contain '..': " + in("docs/..")},
        {"read",
         {{"path", in("docs/a.txt") + std::string(1, '\0') + ".png"}, {"roots", granted_roots()}},
         400,
         "Path contains a NUL byte"},
        // Missing entries, answered with the path as sent.
        {"list",
         {{"path", in("nope")}, {"roots", granted_roots()}},
         400,
         "Directory not found: " + in("nope")},
        {"read",
         {{"path", in("nope.txt")}, {"roots", granted_roots()}},
         400,
         "File not found: " + in("nope.txt")},
        {"write",
         {{"path", in("nope.txt")}, {"content", ""}, {"roots", granted_roots()}},
         400,
         "File not found: " + in("nope.txt")},
        {"delete",
         {{"path", in("nope.txt")}, {"roots", granted_roots()}},
         400,
         "Path not found: " + in("nope.txt")},
        {"create_file",
         {{"path", in("nope/new.txt")}, {"roots", granted_roots()}},
         400,
         "Parent directory not found (" + in("nope") + "): " + std::string(kNotFoundText)},
        {"create_folder",
         {{"path", in("nope/new")}, {"roots", granted_roots()}},
         400,
         "Parent directory not found (" + in("nope") + "): " + std::string(kNotFoundText)},
        {"create_file",
         {{"path", "bare.txt"}, {"roots", granted_roots()}},
         400,
         "Parent directory not found (): " + std::string(kNotFoundText)},
        {"create_folder", {{"path", "/"}, {"roots", granted_roots()}}, 400, "Path has no parent: /"},
        // The wrong kind of entry.
        {"list",
         {{"path", in("docs/a.txt")}, {"roots", granted_roots()}},
         400,
         "Path is not a directory: " + in("docs/a.txt")},
        {"read",
         {{"path", in("docs")}, {"roots", granted_roots()}},
         400,
         "Path is a directory, not a file: " + in("docs")},
        {"write",
         {{"path", in("docs")}, {"content", "x"}, {"roots", granted_roots()}},
         400,
         "Path is a directory, not a file: " + in("docs")},
        {"create_file",
         {{"path", in("docs/a.txt")}, {"roots", granted_roots()}},
         400,
         "A file already exists at " + in("docs/a.txt") + "."},
        {"create_file",
         {{"path", in("docs/sub")}, {"roots", granted_roots()}},
         400,
         "A file already exists at " + in("docs/sub") + "."},
        {"create_folder",
         {{"path", in("docs/a.txt")}, {"roots", granted_roots()}},
         400,
         "A file or folder already exists at " + in("docs/a.txt") + "."},
        {"create_folder",
         {{"path", in("docs/sub/")}, {"roots", granted_roots()}},
         400,
         "A file or folder already exists at " + in("docs/sub/") + "."},
        // Size caps, tested before the location.
        {"write",
         {{"path", in("nope.txt")}, {"content", std::string(kCap + 1, 'x')}, {"roots", granted_roots()}},
         400,
         "Content too large: 262145 bytes (max 262144 bytes)."},
        {"create_file",
         {{"path", (outside_ / "big.txt").string()},
          {"content", std::string(kCap + 1, 'x')},
          {"roots", granted_roots()}},
         400,
         "Content too large: 262145 bytes (max 262144 bytes)."},
        // A link that never resolves cannot be examined: an internal error.
        {"read", {{"path", in("loop")}, {"roots", granted_roots()}}, 500, "An internal error occurred"},
    };
    for (const auto& [operation, body, status, message] : cases)
        expect_error(post(operation, body), status, status == 400 ? "BAD_REQUEST" : "INTERNAL_ERROR", message,
                     operation + " " + body.dump());

    EXPECT_EQ(read_whole(outside_ / "secret.txt"), "secret");
    EXPECT_EQ(read_whole(readonly_ / "note.txt"), "keep me");
    EXPECT_FALSE(fs::exists(outside_ / "planted.txt"));
    EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
    EXPECT_FALSE(fs::exists(outside_ / "new"));
    EXPECT_FALSE(fs::exists(outside_ / "big.txt"));
    EXPECT_FALSE(fs::exists(readonly_ / "new.txt"));
    EXPECT_TRUE(fs::exists(granted_ / "docs" / "a.txt"));
    EXPECT_TRUE(fs::exists(granted_ / "docs"));
}

TEST_F(FileOperations, ReadingWindowsOfLines) {
    struct Case {
        json offset;
        json limit;
        std::string content;
        int first;
        int count;
        bool truncated;
    };
    const auto path = (granted_ / "docs" / "a.txt").string();
    for (const auto& [offset, limit, content, first, count, truncated] : std::initializer_list<Case>{
             {nullptr, nullptr, "a\nb\nc\n", 1, 3, false},
             {2, 1, "b\n", 2, 1, true},
             {0, 1, "a\n", 1, 1, true},
             {1, 0, "a\n", 1, 1, true},
             {10, nullptr, "", 4, 0, false},
             {2, std::numeric_limits<std::uint64_t>::max(), "b\nc\n", 2, 2, false},
         }) {
        json body = {{"path", path}, {"roots", granted_roots()}};
        if (!offset.is_null()) body["offset"] = offset;
        if (!limit.is_null()) body["limit"] = limit;
        auto answer = post("read", body);
        ASSERT_EQ(answer.status, 200) << body << ": " << answer.body;
        EXPECT_EQ(answer.json(), json({{"path", path},
                                       {"size", 6},
                                       {"total_lines", 3},
                                       {"offset", first},
                                       {"limit", count},
                                       {"content", content},
                                       {"truncated", truncated}}))
            << body;
    }
}

TEST_F(FileOperations, ReadingTextBinaryAndTheSizeCap) {
    std::string late_zero(6000, 'x');
    late_zero[5000] = '\0';
    std::string early_zero = "text";
    early_zero += std::string(1, '\0') + "more";
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> content;  // none: refused
        int total_lines;
    };
    for (const auto& [name, bytes, content, total_lines] : std::initializer_list<Case>{
             {"empty", "", "", 0},
             {"crlf", "one\r\ntwo\r\n", "one\r\ntwo\r\n", 2},
             {"unended", "a\nb", "a\nb", 2},
             {"latin1", "caf\xe9\n", "caf\uFFFD\n", 1},
             {"late-zero", late_zero, late_zero, 1},
             {"at-cap", std::string(kCap, 'x'), std::string(kCap, 'x'), 1},
             {"early-zero", early_zero, std::nullopt, 0},
             {"over-cap", std::string(kCap + 1, 'x'), std::nullopt, 0},
         }) {
        write_file(granted_ / "read" / name, bytes);
        if (!content) continue;
        auto answer =
            post("read", {{"path", (granted_ / "read" / name).string()}, {"roots", granted_roots()}});
        ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
        EXPECT_EQ(answer.json()["content"], *content) << name;
        EXPECT_EQ(answer.json()["total_lines"], total_lines) << name;
        EXPECT_EQ(answer.json()["size"], bytes.size()) << name;
    }
    const auto read = [&](const std::string& name) {
        return post("read", {{"path", (granted_ / "read" / name).string()},
                             {"roots", granted_roots()},
                             {"offset", 1},
                             {"limit", 1}});
    };
    expect_error(read("early-zero"), 400, "BAD_REQUEST",
                 "File appears to be binary: " + (granted_ / "read" / "early-zero").string(), "early zero");
    expect_error(read("over-cap"), 400, "BAD_REQUEST",
                 "File too large: 262145 bytes (max 262144 bytes). Use offset/limit to page.",
                 "over the cap");
}

TEST_F(FileOperations, WritingReplacesTheFileAndKeepsItsMode) {
    const auto target = granted_ / "docs" / "a.txt";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct Case {
        std::string content;
        int total_lines;
    };
    for (const auto& [content, total_lines] : std::initializer_list<Case>{
             {"one\ntwo\n", 2}, {"one\ntwo", 2}, {"one\ntwo\n\n", 3}, {"", 0}, {std::string(kCap, 'y'), 1}}) {
        auto answer =
            post("write", {{"path", target.string()}, {"content", content}, {"roots", granted_roots()}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json(),
                  json({{"path", target.string()}, {"size", content.size()}, {"total_lines", total_lines}}));
        EXPECT_EQ(read_whole(target), content);
    }
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(temporaries_in(target.parent_path()).empty());

    // Through a link that stays inside the grant, the link's target is replaced.
    fs::create_symlink(target, granted_ / "alias.txt");
    auto answer = post(
        "write",
        {{"path", (granted_ / "alias.txt").string()}, {"content", "via link"}, {"roots", granted_roots()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["path"], target.string());
    EXPECT_EQ(read_whole(target), "via link");
    EXPECT_TRUE(fs::is_symlink(granted_ / "alias.txt"));
}

// The process may write no file beyond a few bytes while it lives: the
// staging write fails the way a full disk makes it fail (root is not exempt,
// unlike from permission bits).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(FileOperations, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const auto target = granted_ / "docs" / "a.txt";
    const auto created = granted_ / "docs" / "new.txt";
    support::HttpResponse written;
    support::HttpResponse created_answer;
    {
        FileSizeLimit limit(4096);
        written = post(
            "write",
            {{"path", target.string()}, {"content", std::string(8192, 'z')}, {"roots", granted_roots()}});
        created_answer = post(
            "create_file",
            {{"path", created.string()}, {"content", std::string(8192, 'z')}, {"roots", granted_roots()}});
    }
    expect_error(written, 500, "INTERNAL_ERROR", "An internal error occurred", "write");
    expect_error(created_answer, 500, "INTERNAL_ERROR", "An internal error occurred", "create");
    EXPECT_EQ(read_whole(target), "a\nb\nc\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(created)));
    EXPECT_TRUE(temporaries_in(target.parent_path()).empty());
}

TEST_F(FileOperations, CreatingFilesAndFolders) {
    struct Case {
        std::string operation;
        json body;
        fs::path created;
        bool is_dir;
        std::string content;
    };
    for (const auto& [operation, body, created, is_dir, content] : std::initializer_list<Case>{
             {"create_file",
              {{"path", (granted_ / "docs" / "new.md").string()}, {"content", "# New\n"}},
              granted_ / "docs" / "new.md",
              false,
              "# New\n"},
             {"create_file",
              {{"path", (granted_ / "empty.md").string()}, {"roots", granted_roots()}},
              granted_ / "empty.md",
              false,
              ""},
             {"create_file",
              {{"path", (granted_ / "full.md").string()},
               {"roots", granted_roots()},
               {"content", std::string(kCap, 'f')}},
              granted_ / "full.md",
              false,
              std::string(kCap, 'f')},
             // Answered with the canonical parent: the link back to its own folder is resolved.
             {"create_file",
              {{"path", (granted_ / "cycle" / "cycled.md").string()}, {"roots", granted_roots()}},
              granted_ / "cycled.md",
              false,
              ""},
             {"create_folder",
              {{"path", (granted_ / "docs" / "fresh").string()}, {"roots", granted_roots()}},
              granted_ / "docs" / "fresh",
              true,
              ""},
             {"create_folder",
              {{"path", (granted_ / "trailing/").string()}, {"roots", granted_roots()}},
              granted_ / "trailing",
              true,
              ""},
         }) {
        auto answer = post(operation, body);
        ASSERT_EQ(answer.status, 200) << body << ": " << answer.body;
        EXPECT_EQ(answer.json(), json({{"path", created.string()}, {"is_dir", is_dir}})) << body;
        if (is_dir) {
            EXPECT_TRUE(fs::is_directory(created)) << created;
        } else {
            EXPECT_EQ(read_whole(created), content) << created;
        }
    }
    EXPECT_TRUE(temporaries_in(granted_).empty());
    EXPECT_TRUE(temporaries_in(granted_ / "docs").empty());
}

TEST_F(FileOperations, DeletingGoesToTheTrashWhole) {
    write_file(granted_ / "old" / "inner" / "note.md", "note");
    fs::create_directory_symlink(outside_, granted_ / "old" / "out");
    const auto trash = base_ / "data-home" / "Trash";
    struct Case {
        fs::path path;
        bool is_dir;
        std::string trashed_name;
    };
    for (const auto& [path, is_dir, trashed_name] : std::initializer_list<Case>{
             {granted_ / "docs" / "a.txt", false, "a.txt"},
             {granted_ / "old", true, "old"},
         }) {
        auto answer = post("delete", {{"path", path.string()}, {"roots", granted_roots()}});
        ASSERT_EQ(answer.status, 200) << path << ": " << answer.body;
        EXPECT_EQ(answer.json(), json({{"path", path.string()}, {"is_dir", is_dir}, {"trashed", true}}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        EXPECT_TRUE(fs::exists(fs::symlink_status(trash / "files" / trashed_name))) << trashed_name;
        EXPECT_EQ(
            read_whole(trash / "info" / (trashed_name + ".trashinfo")).substr(0, 18 + path.string().size()),
            "[Trash Info]\nPath=" + path.string())
            << trashed_name;
    }
    EXPECT_EQ(read_whole(trash / "files" / "old" / "inner" / "note.md"), "note");

    // A second item of the same name takes the next name in the trash.
    write_file(granted_ / "docs" / "a.txt", "again");
    ASSERT_EQ(
        post("delete", {{"path", (granted_ / "docs" / "a.txt").string()}, {"roots", granted_roots()}}).status,
        200);
    EXPECT_EQ(read_whole(trash / "files" / "a.txt.2"), "again");
    EXPECT_EQ(read_whole(outside_ / "secret.txt"), "secret");
}

TEST_F(FileOperations, DeletingForGoodWhenTheTrashRefuses) {
    // The trash cannot be made under a regular file.
    write_file(base_ / "not-a-folder", "");
    data_home_.reset();
    data_home_.emplace("XDG_DATA_HOME", (base_ / "not-a-folder").string());
    write_file(granted_ / "old" / "inner" / "note.md", "note");
    fs::create_directory_symlink(outside_, granted_ / "old" / "out");

    auto answer = post("delete", {{"path", (granted_ / "old").string()}, {"roots", granted_roots()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json(),
              json({{"path", (granted_ / "old").string()}, {"is_dir", true}, {"trashed", false}}));
    EXPECT_FALSE(fs::exists(granted_ / "old"));
    // The link inside was removed, not followed.
    EXPECT_EQ(read_whole(outside_ / "secret.txt"), "secret");

    answer = post("delete", {{"path", (granted_ / "docs" / "B.txt").string()}, {"roots", granted_roots()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["trashed"], false);
    EXPECT_FALSE(fs::exists(granted_ / "docs" / "B.txt"));
}

TEST_F(FileOperations, BodiesThatDoNotFit) {
    struct Case {
        std::string operation;
        std::string body;
        int status;
        std::string starts_with;
    };
    const auto path = json((granted_ / "docs" / "a.txt").string()).dump();
    for (const auto& [operation, body, status, starts_with] : std::initializer_list<Case>{
             {"write", "{\"path\":" + path + "}", 422,
              "Failed to deserialize the JSON body into the target type: missing field `content`"},
             {"read", "{\"path\":" + path + ",\"roots\":null}", 422,
              "Failed to deserialize the JSON body into the target type: roots: invalid type: null"},
             {"read", "[]", 422,
              "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct "
              "ReadFileRequest with 4 elements"},
             {"list", "{\"limit\":1,\"limit\":2}", 422,
              "Failed to deserialize the JSON body into the target type: duplicate field `limit`"},
             {"delete", "{\"path\":", 400, "Failed to parse the request body as JSON"},
             // The array form, trailing fields left to their defaults.
             {"read", "[" + path + "]", 200, "{\"path\":" + path},
         }) {
        auto answer = client().request("POST", "/api/filesystem/" + operation, body,
                                       {{"content-type", "application/json"}});
        EXPECT_EQ(answer.status, status) << body << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(starts_with)) << body << ": " << answer.body;
    }
}

}  // namespace
}  // namespace app_test
