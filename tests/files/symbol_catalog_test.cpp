// The symbol catalogue: which source files its walk reads, on a real folder
// tree with a stand-in outline, and the route's refusals over HTTP.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/symbol_catalog_service.hpp"
#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace catalog = services::symbol_catalog_service;

void write_file(const fs::path& path, const std::string& content = "fn main() {}\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One symbol per file, named after its stem and extension, unless the text
// says it has none.
std::vector<models::CatalogSymbol> stand_in_outline(std::string_view text, std::string_view extension,
                                                    std::optional<std::string_view> stem) {
    if (text.starts_with("no symbols")) return {};
    return {{std::string(stem.value_or("?")) + "." + std::string(extension), "function", 1, 1}};
}

std::vector<std::string> paths_of(const std::vector<models::CatalogFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

class SymbolCatalogWalk : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(folder_.path());
        root_ = base_ / "code";
    }

    std::string in(const std::string& relative) const { return (root_ / relative).string(); }

    support::TempDir folder_{"symbol-catalog"};
    fs::path base_;
    fs::path root_;
};

TEST_F(SymbolCatalogWalk, ReadsSupportedFilesInsideTheRootsOnce) {
    write_file(root_ / "src" / "main.rs");
    write_file(root_ / "src" / "view.tsx");
    write_file(root_ / "src" / "App.JAVA");
    write_file(root_ / "src" / "notes.md");
    write_file(root_ / "src" / "Makefile");
    write_file(root_ / "src" / ".hidden.ts");
    write_file(root_ / ".git" / "hook.py");
    write_file(root_ / "node_modules" / "dep.js");
    write_file(root_ / "build" / "gen.go");
    write_file(root_ / "src" / "empty.py", "no symbols here\n");
    write_file(root_ / "src" / "exact.ts", std::string(catalog::kMaxFileBytes, 'x'));
    write_file(root_ / "src" / "over.ts", std::string(catalog::kMaxFileBytes + 1, 'x'));
    write_file(base_ / "outside" / "secret.rs");
    fs::create_directory_symlink(base_ / "outside", root_ / "out");
    fs::create_symlink(base_ / "outside" / "secret.rs", root_ / "src" / "linked.rs");
    fs::create_directory_symlink(root_, root_ / "src" / "loop");
    fs::create_symlink(root_ / "src" / "main.rs", root_ / "alias.rs");

    const std::vector<fs::path> roots{root_};
    auto files = catalog::build_catalog(
        roots, {"", root_.string(), (root_ / "src").string(), (base_ / "outside").string(), in("missing")},
        stand_in_outline);
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{in("alias.rs"), in("src/exact.ts"),
                                                         in("src/main.rs"), in("src/view.tsx")}));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[3].symbols.size(), 1u);
    EXPECT_EQ(files[3].symbols[0].name, "view.tsx");
}

TEST_F(SymbolCatalogWalk, StopsAtTheFileCapAndSortsByPath) {
    for (int index = 0; index < 250; ++index)
        write_file(root_ / (index % 2 ? "b" : "a") / ("f" + std::to_string(1000 + index) + ".py"));
    auto files = catalog::build_catalog({root_}, {root_.string()}, stand_in_outline);
    ASSERT_EQ(files.size(), catalog::kMaxFiles);
    EXPECT_TRUE(std::ranges::is_sorted(paths_of(files)));
}

class SymbolCatalogRoute : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        write_file(base_ / "code" / "main.rs");
        write_file(base_ / "code" / "lib" / "shapes.py", "class Shape:\n    pass\n\n\ndef area(shape):\n    return 0\n");
        write_file(base_ / "code" / "notes.md", "# no outline for Markdown\n");
        query_value(
            main_pool(),
            "INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, ARRAY[$2]) "
            "RETURNING 1",
            kDefaultUser, (base_ / "code").string());
        start();
    }

    support::HttpResponse symbols(const json& body) {
        return client().send_json("POST", "/api/filesystem/symbols", body);
    }

    support::TempDir folder_{"symbol-route"};
    fs::path base_;
};

TEST_F(SymbolCatalogRoute, OutlinesFilesInsideTheGrantOnly) {
    // The real outline answers: the one the server installs at start-up.
    auto listed = symbols({{"roots", json::array()}, {"folders", json::array({(base_ / "code").string()})}});
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto symbol = [](std::string name, std::string kind, int start_line, int end_line) {
        return json{{"name", name}, {"kind", kind}, {"start_line", start_line}, {"end_line", end_line}};
    };
    EXPECT_EQ(json::parse(listed.body),
              (json{{"files",
                     {{{"path", (base_ / "code" / "lib" / "shapes.py").string()},
                       {"symbols", {symbol("Shape", "class", 1, 2), symbol("area", "def", 5, 6)}}},
                      {{"path", (base_ / "code" / "main.rs").string()}, {"symbols", {symbol("main", "fn", 1, 1)}}}}}}))
        << listed.body;

    expect_error(symbols({{"roots", json::array({base_.string()})}, {"folders", json::array()}}), 400,
                 "BAD_REQUEST", "Root outside the folders granted in Settings: " + base_.string(),
                 "a wider root");
    auto without_folders = symbols({{"roots", json::array()}});
    EXPECT_EQ(without_folders.status, 422) << without_folders.body;
    EXPECT_TRUE(without_folders.body.find("missing field `folders`") != std::string::npos)
        << without_folders.body;
}

}  // namespace
}  // namespace app_test
