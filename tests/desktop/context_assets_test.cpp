#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "core/log.hpp"
#include "desktop/context/assets.hpp"
#include "desktop/context/packing/asset_packing.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_desktop::context;
using orvel_backend::log::Level;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR", 8);
constexpr std::string_view kStartPage = "<!doctype html>\r\n<html lang=\"en\"><body></body></html>\r\n";
constexpr std::string_view kScript = "export const answer = 42;\n";

// A table packed from a temporary build folder, the way the build packs the
// interface.
class PackedTable {
public:
    explicit PackedTable(std::initializer_list<std::pair<std::string, std::string>> files) {
        folder_ = fs::temp_directory_path() / ("morvex-assets-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        for (const auto& [name, contents] : files) {
            fs::create_directories((folder_ / name).parent_path());
            std::ofstream(folder_ / name, std::ios::binary) << contents;
        }
        auto packed = packing::pack_folder(folder_);
        EXPECT_TRUE(packed.has_value());
        if (packed) packed_ = std::move(*packed);
        for (const auto& file : packed_) {
            stored_.push_back({file.key, {reinterpret_cast<const std::uint8_t*>(file.stored.data()), file.stored.size()}});
            if (file.script_hash) hashes_.push_back({SourceHashKind::Script, *file.script_hash});
        }
    }
    ~PackedTable() { fs::remove_all(folder_); }
    // The table's views point into this object's own strings.
    PackedTable(const PackedTable&) = delete;
    PackedTable& operator=(const PackedTable&) = delete;

    AssetTable table() const { return AssetTable(AssetData{stored_, hashes_, {}}); }
    const std::vector<packing::PackedFile>& packed() const { return packed_; }
    const std::vector<SourceHash>& hashes() const { return hashes_; }

private:
    fs::path folder_;
    std::vector<packing::PackedFile> packed_;
    std::vector<StoredAsset> stored_;
    std::vector<SourceHash> hashes_;
};

PackedTable interface_build() {
    return PackedTable{{"index.html", std::string(kStartPage)},
                       {"favicon.png", kPng},
                       {"robots.txt", "User-agent: *\nDisallow:\n"},
                       {"_app/version.json", "{\"version\":\"1783065560633\"}"},
                       {"_app/immutable/entry/app.js", std::string(kScript)},
                       {"_app/immutable/nodes/1.js", std::string(kScript)},
                       {"_app/immutable/assets/0.css", "body{margin:0}"},
                       {"docs/getting-started/introduction.md", "# Introduction\n"},
                       {"guide.html", "<!DOCTYPE html><html><body>guide</body></html>"},
                       {"section/index.html", "<html><body>section</body></html>"}};
}

TEST(AssetTable, EveryEntryRoundTripsThroughBrotli) {
    PackedTable build = interface_build();
    AssetTable table = build.table();
    ASSERT_EQ(table.entries().size(), build.packed().size());
    for (const auto& file : build.packed()) {
        EXPECT_EQ(table.lookup(file.key), file.contents) << file.key;
    }
    EXPECT_EQ(table.lookup("/_app/version.json"), "{\"version\":\"1783065560633\"}");
    EXPECT_EQ(table.lookup("/missing.js"), std::nullopt);
    EXPECT_EQ(table.lookup("/Index.html"), std::nullopt) << "keys compare byte for byte";
    EXPECT_EQ(table.lookup("index.html"), std::nullopt);
}

TEST(AssetTable, ALargeFileSpanningManyDecodePiecesRoundTrips) {
    std::string large;
    for (int i = 0; large.size() < 300'000; ++i) large += "line " + std::to_string(i * 7919 % 10007) + "\n";
    PackedTable build{{"index.html", std::string(kStartPage)}, {"big.js", large}};
    EXPECT_EQ(build.table().lookup("/big.js"), large);
}

TEST(AssetTable, AStreamThatDoesNotDecodeCountsAsAbsent) {
    PackedTable build{{"index.html", std::string(kStartPage)}};
    const std::string& stored = build.packed().front().stored;
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    std::vector<StoredAsset> entries{
        {"/garbage", garbage},
        {"/truncated", {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size() / 2}}};
    AssetTable table(AssetData{entries, {}, {}});
    EXPECT_EQ(table.lookup("/garbage"), std::nullopt);
    EXPECT_EQ(table.lookup("/truncated"), std::nullopt);
}

TEST(AssetTable, ScriptHashesFollowTheRule) {
    PackedTable build = interface_build();
    AssetTable table = build.table();
    // Two byte-identical scripts give two equal entries; nothing else is hashed.
    ASSERT_EQ(build.hashes().size(), 2u);
    EXPECT_EQ(build.hashes()[0], build.hashes()[1]);
    for (const auto& file : build.packed()) {
        if (!file.key.ends_with(".js")) {
            EXPECT_FALSE(file.script_hash) << file.key;
            continue;
        }
        ASSERT_TRUE(file.script_hash);
        EXPECT_EQ(*file.script_hash, packing::script_hash(*table.lookup(file.key)));
        EXPECT_TRUE(file.script_hash->starts_with("'sha256-"));
        EXPECT_EQ(file.script_hash->size(), std::string("'sha256-'").size() + 44);
    }
    // A known digest: SHA-256 of the empty text.
    EXPECT_EQ(packing::script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(table.hashes_for("/index.html"), build.hashes());
    EXPECT_EQ(table.hashes_for("/anything"), build.hashes());
}

TEST(AssetTable, HashesForAddsThePagesOwnHashes) {
    const SourceHash scripts[] = {{SourceHashKind::Script, "'sha256-a'"}};
    const SourceHash page_own[] = {{SourceHashKind::Style, "'sha256-b'"}};
    const PageHashes pages[] = {{"/index.html", page_own}};
    AssetTable table(AssetData{{}, scripts, pages});
    EXPECT_EQ(table.hashes_for("/index.html"), (std::vector<SourceHash>{scripts[0], page_own[0]}));
    EXPECT_EQ(table.hashes_for("/other.html"), (std::vector<SourceHash>{scripts[0]}));
}

TEST(AssetTable, AnEmptyBuildFolderGetsTheBuiltInStartPage) {
    PackedTable build{};
    ASSERT_EQ(build.packed().size(), 1u);
    auto served = build.table().resolve_request("/");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_NE(served->bytes.find("Morvex"), std::string::npos);
}

TEST(AssetTable, EmbeddedTableDecodesAndHashesEveryScript) {
    AssetTable table = AssetTable::embedded();
    ASSERT_TRUE(table.lookup("/index.html"));
    std::size_t scripts = 0;
    auto hashes = table.hashes_for("/index.html");
    for (const auto& entry : table.entries()) {
        auto bytes = table.lookup(entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        if (!entry.key.ends_with(".js")) continue;
        ++scripts;
        const std::string source = packing::script_hash(*bytes);
        SourceHash expected{SourceHashKind::Script, source};
        EXPECT_NE(std::ranges::find(hashes, expected), hashes.end()) << entry.key;
    }
    EXPECT_EQ(hashes.size(), scripts);
    // The served start page runs no inline script: the policy forbids it.
    EXPECT_EQ(table.lookup("/index.html")->find("<script>"), std::string::npos);
}

TEST(AssetServing, RequestPathsResolveWithTheSinglePageFallbacks) {
    PackedTable build = interface_build();
    AssetTable table = build.table();
    struct Case {
        std::string_view path;
        std::string_view key;
        int fallback_lines;
        std::string_view content_type;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"/", "/index.html", 0, "text/html"},
             {"", "/index.html", 0, "text/html"},
             {"/index.html", "/index.html", 0, "text/html"},
             {"/data", "/index.html", 3, "text/html"},
             {"/library/workflows/new", "/index.html", 3, "text/html"},
             {"/Index.html", "/index.html", 3, "text/html"},
             {"/guide", "/guide.html", 1, "text/html"},
             {"/section", "/section/index.html", 2, "text/html"},
             {"/section/", "/section/index.html", 2, "text/html"},
             {"/docs/getting-started/introduction.md", "/docs/getting-started/introduction.md", 0,
              "text/markdown; charset=utf-8"},
             {"/docs/getting-started/introduction.md/", "/docs/getting-started/introduction.md", 0,
              "text/markdown; charset=utf-8"},
             {"/docs/getting-started/introduction%2Emd", "/docs/getting-started/introduction.md", 0,
              "text/markdown; charset=utf-8"},
             {"//docs///getting-started//introduction.md", "/docs/getting-started/introduction.md", 0,
              "text/markdown; charset=utf-8"},
             // A missing documentation page is answered by the start page, as HTML.
             {"/docs/agent/execute-command.md", "/index.html", 3, "text/html"},
             {"/favicon.png", "/favicon.png", 0, "image/png"},
             {"/_app/immutable/entry/app.js", "/_app/immutable/entry/app.js", 0, "text/javascript"},
             {"/_app/immutable/assets/0.css", "/_app/immutable/assets/0.css", 0, "text/css"},
             {"/_app/version.json", "/_app/version.json", 0, "application/json"},
             {"/robots.txt", "/robots.txt", 0, "text/plain"},
             {"/_app/immutable/entry/app.js?v=1#top", "/_app/immutable/entry/app.js", 0, "text/javascript"},
         }) {
        support::LogCapture capture;
        auto served = table.resolve_request(c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.content_type) << c.path;
        EXPECT_EQ(served->bytes, *table.lookup(c.key)) << c.path;
        EXPECT_EQ(capture.count(Level::Debug, "not found; fallback to"), c.fallback_lines)
            << c.path << "\n" << capture.dump();
    }
}

TEST(AssetServing, AMissingStartPageIsTheOnlyError) {
    PackedTable build{{"app.js", std::string(kScript)}};
    AssetTable table = build.table();
    EXPECT_TRUE(table.resolve_request("/app.js").has_value());
    for (std::string_view path : {"/", "/data"}) {
        support::LogCapture capture;
        auto served = table.resolve_request(path);
        ASSERT_FALSE(served.has_value()) << path;
        EXPECT_EQ(served.error().kind(), orvel_backend::error::ErrorKind::NotFound);
        EXPECT_NE(served.error().message().find("asset not found"), std::string::npos);
        EXPECT_EQ(capture.count(Level::Error, "asset not found"), 1) << capture.dump();
    }
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
    struct Case {
        std::string_view encoded;
        std::string_view decoded;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"plain/path.md", "plain/path.md"},
             {"a%2Eb", "a.b"},
             {"%e2%82%ac", "\xE2\x82\xAC"},
             {"caf%C3%A9", "caf\xC3\xA9"},
             {"%FF", "\xEF\xBF\xBD"},
             {"a%C3", "a\xEF\xBF\xBD"},
             {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
             {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
             {"%E2%82x", "\xEF\xBF\xBDx"},  // a cut sequence is one replacement
             {"100%", "100%"},
             {"%4", "%4"},
             {"%zz", "%zz"},
             {"%2F", "/"},
         }) {
        EXPECT_EQ(percent_decode_lossy(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(AssetServing, ContentTypesComeFromContentThenExtension) {
    struct Case {
        std::string_view path;
        std::string_view bytes;
        std::string_view type;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"logo.bin", kPng, "image/png"},
             {"data", kStartPage, "text/html"},
             {"page.js", "  <HTML><body>", "text/html"},
             {"x.html", "hello", "text/html"},
             {"x.js", "x", "text/javascript"},
             {"x.mjs", "x", "text/javascript"},
             {"x.css", "x", "text/css"},
             {"x.json", "{}", "application/json"},
             {"x.txt", "x", "text/plain"},
             {"x.svg", "<svg/>", "image/svg+xml"},
             {"x.ico", "x", "image/vnd.microsoft.icon"},
             {"x.md", "# title", "text/markdown; charset=utf-8"},
             {"folder/noextension", "x", "application/octet-stream"},
             {"folder.d/.hidden", "x", "application/octet-stream"},
             {"x.unknownext", "x", "text/html"},
         }) {
        EXPECT_EQ(content_type_for(c.path, c.bytes), c.type) << c.path;
    }
}

}  // namespace
