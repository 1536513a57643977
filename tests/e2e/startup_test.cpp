// The real executable, started on a temporary data root.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kReady = "Embedded server ready on port ";

constexpr std::string_view kReadyLine = "Embedded server ready on port ";

class Morvex {
public:
    Morvex(const support::TempDir& root, unsigned short pg_port,
           std::map<std::string, std::optional<std::string>> extra = {})
        : root_(root), pg_port_(pg_port) {
        extra["ORVEL_HOME"] = root.path().string();
        extra["MORVEX_LOG_DIR"] = (root.path() / "logs").string();
        extra["ORVEL_PG_PORT"] = std::to_string(pg_port);
        extra.try_emplace("ORVEL_SERVER_PORT", "0");
        extra["NO_COLOR"] = "1";
        extra.try_emplace("ENCRYPTION_KEY", std::nullopt);
        // Headless: these tests never open a window.
        extra.try_emplace("DISPLAY", std::nullopt);
        extra.try_emplace("WAYLAND_DISPLAY", std::nullopt);
        process_ = std::make_unique<support::ChildProcess>(MORVEX_EXECUTABLE, std::vector<std::string>{},
                                                           extra, root.path(), root.path());
    }

    support::ChildProcess& process() { return *process_; }

    std::string database_url() const {
        auto password = support::read_file(root_.path() / "pgpass");
        return "postgresql://postgres:" + password + "@localhost:" + std::to_string(pg_port_) + "/orvel";
    }

    bool has_postmaster_pid() const { return fs::exists(root_.path() / "data" / "postmaster.pid"); }

    // The port of the ready line.
    std::uint16_t http_port() const {
        auto output = process_->output();
        auto at = output.find(kReadyLine);
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(output.substr(at + kReadyLine.size())));
    }

    // Stops with SIGINT and returns the exit status.
    std::optional<int> interrupt() {
        process_->send_signal(SIGINT);
        return process_->wait(60s);
    }

private:
    const support::TempDir& root_;
    unsigned short pg_port_;
    std::unique_ptr<support::ChildProcess> process_;
};

std::string diagnostics(support::ChildProcess& process) {
    return "stdout:\n" + process.output() + "\nstderr:\n" + process.errors();
}

TEST(Startup, FirstStartMigratesAndSigintStopsPostgresOnce) {
    support::TempDir root;
    Morvex morvex(root, support::free_port());
    ASSERT_TRUE(morvex.process().wait_for_output(kReady, 120s)) << diagnostics(morvex.process());

    auto output = morvex.process().output();
    // The start-up order as the log shows it.
    std::vector<std::string_view> order = {"tracing initialized",
                                           "ENCRYPTION_KEY bootstrapped from",
                                           "Orvel home: ",
                                           "No LLM provider configured — LLM features disabled",
                                           "Setting up PostgreSQL (first run will download binaries)...",
                                           "Starting PostgreSQL on port",
                                           "Creating database 'orvel'...",
                                           "Database ready",
                                           "Migrations complete",
                                           "API server listening on http://127.0.0.1:",
                                           "Embedded server ready on port "};
    std::size_t at = 0;
    for (auto line : order) {
        auto found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
        at = found;
    }
    EXPECT_TRUE(morvex.has_postmaster_pid());

    struct stat key_file {};
    ASSERT_EQ(::stat((root.path() / "encryption_key").c_str(), &key_file), 0);
    EXPECT_EQ(key_file.st_mode & 0777, 0600);

    EXPECT_EQ(morvex.interrupt(), 0) << diagnostics(morvex.process());
    output = morvex.process().output();
    EXPECT_EQ(support::count_occurrences(output, "Stopping embedded PostgreSQL..."), 1) << output;
    EXPECT_EQ(support::count_occurrences(output, "PostgreSQL stopped"), 1) << output;
    EXPECT_FALSE(morvex.has_postmaster_pid());
    // The password never reaches the log.
    auto password = support::read_file(root.path() / "pgpass");
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(output.find(password), std::string::npos);
    for (const auto& entry : fs::directory_iterator(root.path() / "logs")) {
        EXPECT_EQ(support::read_file(entry.path()).find(password), std::string::npos);
    }
}

TEST(Startup, SigkillLeavesDataIntactAndTheNextStartComesUp) {
    support::TempDir root;
    auto pg_port = support::free_port();
    {
        Morvex first(root, pg_port);
        ASSERT_TRUE(first.process().wait_for_output(kReady, 120s)) << diagnostics(first.process());
        auto connection = orvel_backend::db::Connection::connect(first.database_url());
        ASSERT_TRUE(connection) << connection.error().fmt();
        ASSERT_TRUE(connection->execute_script(
            "CREATE TABLE kept (note TEXT); INSERT INTO kept VALUES ('survives a kill');"));
        first.process().send_signal(SIGKILL);
        EXPECT_EQ(first.process().wait(30s), 128 + SIGKILL);
    }
    Morvex second(root, pg_port);
    ASSERT_TRUE(second.process().wait_for_output(kReady, 120s)) << diagnostics(second.process());
    EXPECT_EQ(second.process().output().find("Creating database"), std::string::npos);
    auto connection = orvel_backend::db::Connection::connect(second.database_url());
    ASSERT_TRUE(connection) << connection.error().fmt();
    auto row = connection->query_one("SELECT note FROM kept");
    ASSERT_TRUE(row) << row.error().fmt();
    EXPECT_EQ(row->text(0).value_or(""), "survives a kill");
    EXPECT_EQ(second.interrupt(), 0);
    EXPECT_FALSE(second.has_postmaster_pid());
}

TEST(Startup, FailuresEndWithStatusOneAndLeaveNoServer) {
    support::TempDir root;
    auto pg_port = support::free_port();
    {
        Morvex first(root, pg_port);
        ASSERT_TRUE(first.process().wait_for_output(kReady, 120s)) << diagnostics(first.process());
        // An applied migration whose recorded checksum differs stops the next start.
        auto connection = orvel_backend::db::Connection::connect(first.database_url());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_script(
            "UPDATE _schema_migrations SET checksum = '\\x00'::bytea "
            "WHERE version = (SELECT min(version) FROM _schema_migrations)"));
        EXPECT_EQ(first.interrupt(), 0);
    }
    {
        Morvex modified(root, pg_port);
        EXPECT_EQ(modified.process().wait(120s), 1) << diagnostics(modified.process());
        auto output = modified.process().output();
        EXPECT_NE(output.find("Migration failed: "), std::string::npos) << output;
        EXPECT_NE(output.find("has been modified"), std::string::npos) << output;
        EXPECT_NE(modified.process().errors().find("Morvex could not start"), std::string::npos);
        EXPECT_NE(modified.process().errors().find("The embedded database/server failed to start:"),
                  std::string::npos);
        EXPECT_FALSE(modified.has_postmaster_pid());
    }
    {
        // A corrupt password file: the server starts but refuses the pool.
        std::ofstream(root.path() / "pgpass", std::ios::trunc) << "not-the-password";
        Morvex corrupt(root, pg_port);
        EXPECT_EQ(corrupt.process().wait(120s), 1) << diagnostics(corrupt.process());
        EXPECT_NE(corrupt.process().output().find("password authentication failed"), std::string::npos)
            << diagnostics(corrupt.process());
        EXPECT_FALSE(corrupt.has_postmaster_pid());
    }
}

TEST(Startup, TheBackendAnswersOnLoopbackAsTheLocalUser) {
    support::TempDir root;
    auto org_id = orvel_backend::Uuid::new_v4().to_string();
    Morvex morvex(root, support::free_port(),
                  {{"ORVEL_ORG_USER_ID", org_id}, {"ORVEL_ORG_ROLE", "admin"}, {"ORVEL_USER_ID", std::nullopt}});
    ASSERT_TRUE(morvex.process().wait_for_output(kReady, 120s)) << diagnostics(morvex.process());
    support::HttpClient client(morvex.http_port());
    ASSERT_NE(client.port(), 0);

    auto health = client.get("/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body,
              R"({"status":"healthy","database":"connected","version":"0.1.0","min_compatible_version":"0.1.0"})");

    // Without a build folder the embedded interface is served, deep links included.
    for (auto path : {"/", "/settings/llm"}) {
        auto page = client.get(path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_TRUE(page.header("content-type").value_or("").starts_with("text/html")) << path;
        EXPECT_NE(page.header("content-security-policy").value_or("").find("script-src 'self'"), std::string::npos);
        EXPECT_NE(page.body.find("<html"), std::string::npos) << page.body;
    }
    auto script = client.get("/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.header("content-type").value_or("").starts_with("text/javascript"));
    EXPECT_EQ(client.request("DELETE", "/settings/llm").status, 405);
    // The page's content policy names the port really bound (the test binds
    // a chosen one; port 0 is covered by the same code path).
    EXPECT_NE(client.get("/").header("content-security-policy").value_or("").find(
                  fmt::format("http://127.0.0.1:{}", morvex.http_port())),
              std::string::npos);
    // An unknown backend path is a coded 404, never the start page.
    auto unknown = client.get("/api/no-such-endpoint");
    EXPECT_EQ(unknown.status, 404) << unknown.body;
    EXPECT_EQ(unknown.json()["error"]["code"], "NOT_FOUND") << unknown.body;

    auto me = client.get("/api/me");
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["user_id"], org_id) << me.body;

    // The organisation acted on is the caller's own, with an admin membership.
    auto connection = orvel_backend::db::Connection::connect(morvex.database_url());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT INTO organizations (org_id, slug, name) VALUES ($1::uuid, 'acme', 'Acme')", org_id));
    auto admin = client.get("/api/admin/org");
    EXPECT_EQ(admin.status, 403) << admin.body;
    EXPECT_EQ(admin.json()["error"]["message"], "This action requires organization admin role");
    ASSERT_TRUE(connection->execute(
        "INSERT INTO org_members (org_id, user_id, email, role) VALUES ($1::uuid, $2::uuid, 'me@example.org', 'admin')",
        org_id, std::string("a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1")));
    admin = client.get("/api/admin/org");
    EXPECT_EQ(admin.status, 200) << admin.body;
    EXPECT_EQ(admin.json()["org"]["name"], "Acme");

    EXPECT_EQ(morvex.interrupt(), 0);
    EXPECT_EQ(support::count_occurrences(morvex.process().output(), "PostgreSQL stopped"), 1);
}

TEST(Startup, APortAlreadyTakenStopsStartupAndThePostgresServer) {
    support::TempDir root;
    auto taken = support::free_port();
    // Hold the port with a listener of our own.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(taken);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    Morvex morvex(root, support::free_port(), {{"ORVEL_SERVER_PORT", std::to_string(taken)}});
    EXPECT_EQ(morvex.process().wait(120s), 1) << diagnostics(morvex.process());
    auto errors = morvex.process().errors();
    EXPECT_NE(errors.find("Failed to bind 127.0.0.1:" + std::to_string(taken)), std::string::npos) << errors;
    EXPECT_NE(errors.find("Stop the conflicting process, or override with ORVEL_SERVER_PORT."), std::string::npos);
    EXPECT_FALSE(morvex.has_postmaster_pid());
    ::close(listener);
}

TEST(Startup, WebBackendModeFromDotenvSkipsTheEmbeddedServer) {
    support::TempDir root;
    fs::create_directories(root.path() / "work" / "inner");
    std::ofstream(root.path() / "work" / ".env") << "# development\nexport ORVEL_USE_WEB_BACKEND=TRUE\n";
    fs::permissions(root.path() / "work" / ".env", fs::perms(0600));
    std::map<std::string, std::optional<std::string>> environment = {
        {"ORVEL_HOME", (root.path() / "home").string()},
        {"MORVEX_LOG_DIR", (root.path() / "logs").string()},
        {"ORVEL_USE_WEB_BACKEND", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"ENCRYPTION_KEY", std::nullopt},
        {"NO_COLOR", "1"}};
    support::ChildProcess process(MORVEX_EXECUTABLE, {}, environment, root.path(), root.path() / "work" / "inner");
    ASSERT_TRUE(process.wait_for_output("ORVEL_USE_WEB_BACKEND set — skipping embedded server", 30s))
        << diagnostics(process);
    process.send_signal(SIGTERM);
    EXPECT_EQ(process.wait(30s), 0) << diagnostics(process);
    auto output = process.output();
    // The keys are still bootstrapped; no database is touched or stopped.
    EXPECT_NE(output.find("ENCRYPTION_KEY bootstrapped from"), std::string::npos) << output;
    EXPECT_EQ(output.find("Setting up PostgreSQL"), std::string::npos) << output;
    EXPECT_EQ(output.find("Stopping embedded PostgreSQL..."), std::string::npos) << output;
    EXPECT_EQ(output.find("PostgreSQL stopped"), std::string::npos) << output;
}

TEST(Startup, APostgresCrashIsAnsweredWith503UntilTheRestartedServerServesAgain) {
    support::TempDir root;
    Morvex morvex(root, support::free_port());
    ASSERT_TRUE(morvex.process().wait_for_output(kReady, 120s)) << diagnostics(morvex.process());
    support::HttpClient client(morvex.http_port());
    auto create_type = [&](std::string_view name) {
        return client.send_json("POST", "/api/orchestration/custom-field-types",
                                {{"name", name}, {"base_type", "text"}});
    };
    ASSERT_EQ(create_type("Before").status, 201);

    // The restarts fail while the server cannot read its configuration (the
    // running one read it at start), which holds the outage open for the test.
    auto configuration = root.path() / "data" / "postgresql.conf";
    ASSERT_EQ(::chmod(configuration.c_str(), 0), 0);
    auto pid = std::stoi(support::read_file(root.path() / "data" / "postmaster.pid"));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(morvex.process().wait_for_output("Restarting PostgreSQL failed (attempt 1", 60s))
        << diagnostics(morvex.process());

    auto failures_before = support::count_occurrences(morvex.process().output(), "response failed");
    auto output_before = morvex.process().output().size();
    constexpr int kRequests = 30;
    for (int request = 0; request < kRequests; ++request) {
        auto refused = create_type("During");
        ASSERT_EQ(refused.status, 503) << refused.body;
        EXPECT_EQ(refused.json()["error"]["code"], "SERVICE_UNAVAILABLE") << refused.body;
        EXPECT_EQ(refused.json()["error"]["message"], "The database is restarting. Try again in a moment.");
        EXPECT_TRUE(refused.json()["error"]["request_id"].is_string()) << refused.body;
    }
    auto health = client.get("/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.json()["status"], "degraded") << health.body;
    EXPECT_EQ(health.json()["detail"], "The database is restarting. Try again in a moment.") << health.body;
    // One failure line for the burst and one for the health check: nothing
    // per request, and no driver text about refused connections.
    auto output = morvex.process().output();
    EXPECT_LE(support::count_occurrences(output, "response failed") - failures_before, 2) << output;
    EXPECT_EQ(output.find("Connection refused", output_before), std::string::npos) << output;

    ASSERT_EQ(::chmod(configuration.c_str(), 0600), 0);
    ASSERT_TRUE(morvex.process().wait_for_output("The embedded PostgreSQL server is back", 60s))
        << diagnostics(morvex.process());
    EXPECT_EQ(create_type("After").status, 201);
    EXPECT_EQ(client.get("/health").status, 200);

    output = morvex.process().output();
    EXPECT_EQ(support::count_occurrences(output, "exited unexpectedly"), 1) << output;
    EXPECT_EQ(support::count_occurrences(output, "could not be restarted"), 0) << output;
    auto connection = orvel_backend::db::Connection::connect(morvex.database_url());
    ASSERT_TRUE(connection);
    auto names = connection->query_one(
        "SELECT string_agg(name, ',' ORDER BY created_at) FROM custom_field_types WHERE NOT is_system");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->text(0).value_or(""), "Before,After");
    EXPECT_EQ(morvex.interrupt(), 0);
    EXPECT_EQ(support::count_occurrences(morvex.process().output(), "PostgreSQL stopped"), 1);
}

}  // namespace
