#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/static_files.hpp"
#include "support/http_client.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// An interface folder beside a secret that must never be served.
class StaticFilesTest : public ::testing::Test {
protected:
    StaticFilesTest() {
        write_file(base / "ui" / "index.html", "<html>root</html>");
        write_file(base / "ui" / "assets" / "app.js", "console.log(1)");
        write_file(base / "ui" / "assets" / "style.CSS", "body{}");
        write_file(base / "ui" / "docs" / "index.html", "<html>docs</html>");
        fs::create_directories(base / "ui" / "trap");
        fs::create_symlink(base / "secret.txt", base / "ui" / "trap" / "index.html");
        write_file(base / "ui" / "data.bin", "\x01\x02");
        write_file(base / "secret.txt", "top secret");
        fs::create_symlink(base / "secret.txt", base / "ui" / "leak.txt");
        fs::create_directory_symlink(base, base / "ui" / "up");
    }
    ~StaticFilesTest() override { fs::remove_all(base); }

    Router build() {
        Router router;
        router.get("/api/thing", [](Request&) -> Result<Response> { return Response::text(200, "api"); });
        router.fallback(static_files(base / "ui"));
        return router;
    }

    fs::path base = fs::temp_directory_path() / ("morvex-static-" + std::to_string(::getpid()));
    support::TestServer server{build()};
    support::HttpClient client = server.client();
};

TEST_F(StaticFilesTest, ServesFilesFoldersAndTheSinglePageFallback) {
    struct Case {
        const char* target;
        const char* body;
        const char* content_type;
    };
    for (const auto& [target, body, content_type] : std::initializer_list<Case>{
             {"/", "<html>root</html>", "text/html; charset=utf-8"},
             {"/index.html", "<html>root</html>", "text/html; charset=utf-8"},
             {"/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
             {"/assets/style.CSS", "body{}", "text/css; charset=utf-8"},
             {"/assets/app.js?v=3", "console.log(1)", "text/javascript; charset=utf-8"},
             {"/docs", "<html>docs</html>", "text/html; charset=utf-8"},
             {"/docs/", "<html>docs</html>", "text/html; charset=utf-8"},
             {"/data.bin", "\x01\x02", "application/octet-stream"},
             {"/settings/profile", "<html>root</html>", "text/html; charset=utf-8"},
             {"/assets/missing.js", "<html>root</html>", "text/html; charset=utf-8"},
             {"/api/thing", "api", "text/plain; charset=utf-8"},
         }) {
        auto response = client.get(target);
        EXPECT_EQ(response.status, 200) << target;
        EXPECT_EQ(response.body, body) << target;
        EXPECT_EQ(response.header("content-type"), content_type) << target;
    }
    auto head = client.request("HEAD", "/assets/app.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "14");
    EXPECT_EQ(head.body, "");
}

TEST_F(StaticFilesTest, NothingOutsideTheFolderIsServed) {
    for (const char* target : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                               "/assets/%2E%2E/%2E%2E/secret.txt", "/leak.txt", "/up/secret.txt",
                               "/..%2fsecret.txt", "/trap", "/trap/"}) {
        auto response = client.get(target);
        EXPECT_NE(response.body, "top secret") << target;
        EXPECT_EQ(response.body.find("top secret"), std::string::npos) << target;
        EXPECT_EQ(response.status, 403) << target;
    }
}

TEST_F(StaticFilesTest, OtherMethodsOnUnmatchedPathsAreNotAllowed) {
    auto response = client.request("POST", "/settings/profile", "x");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("allow"), "GET,HEAD");
    EXPECT_EQ(client.request("POST", "/api/thing", "x").status, 405) << "a known path keeps its own answer";
}

}  // namespace
