#include "support/test_cluster.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "db/connection.hpp"
#include "desktop/embedded_postgres.hpp"

namespace support {

namespace stdfs = std::filesystem;
using orvel_desktop::EmbeddedPostgres;

namespace {

// Shared by every test binary: the release is copied once, and later
// binaries (or one running in parallel) find it there.
const stdfs::path kInstallationDir = "/tmp/morvex-test-pg";
constexpr std::string_view kClusterPrefix = "morvex-test-cluster.";

[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "test cluster: %s\n", what.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// Clusters of test binaries that died without cleaning up: their folder names
// carry the pid of the binary. A server still running there is stopped by
// the left-over check, then the folder goes.
void remove_abandoned_clusters() {
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator("/tmp", error)) {
        auto name = entry.path().filename().string();
        if (!name.starts_with(kClusterPrefix)) continue;
        pid_t owner = 0;
        auto pid_text = std::string_view(name).substr(kClusterPrefix.size());
        auto [end, parse_error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), owner);
        if (parse_error != std::errc() || owner <= 0) continue;
        if (owner != getpid() && stdfs::exists(stdfs::path("/proc") / std::to_string(owner))) continue;
        auto lock = orvel_desktop::check_postmaster_pid(entry.path() / "data");
        if (!lock) {
            std::fprintf(stderr, "test cluster: left %s in place: %s\n", entry.path().c_str(),
                         lock.error().message().c_str());
            continue;
        }
        stdfs::remove_all(entry.path(), error);
    }
}

class Cluster {
public:
    Cluster() {
        remove_abandoned_clusters();
        root_ = stdfs::path("/tmp") / fmt::format("{}{}", kClusterPrefix, getpid());
        std::error_code error;
        stdfs::create_directories(root_, error);
        if (!error) stdfs::create_directories(kInstallationDir, error);
        if (error) give_up(fmt::format("could not create {}: {}", root_.string(), error.message()));
        // The postgres account (when we are root) must reach the data folder
        // and the shared release.
        chmod(root_.c_str(), 0755);
        chmod(kInstallationDir.c_str(), 0755);

        auto lock = orvel_desktop::check_postmaster_pid(root_ / "data");
        if (!lock) give_up(lock.error().message());
        auto settings = orvel_desktop::settings_for_data_root(root_, 0);
        if (!settings) give_up(settings.error().message());
        settings->installation_dir = kInstallationDir;
        settings->temporary = true;
        // A throwaway cluster need not survive a crash: without waiting for
        // the disk, the many small commits of migrating and copying test
        // databases cost little.
        settings->server_configuration["fsync"] = "off";
        settings->server_configuration["synchronous_commit"] = "off";
        settings->server_configuration["full_page_writes"] = "off";
        server_ = std::make_unique<EmbeddedPostgres>(std::move(*settings), std::move(*lock));
        auto done = server_->setup();
        if (done) done = server_->start();
        if (!done) {
            server_.reset();
            stdfs::remove_all(root_, error);
            give_up(done.error().message());
        }
        admin_url_ = server_->connection_url("postgres");
        add_postgis_to_template();
    }

    ~Cluster() {
        server_.reset();
        std::error_code error;
        stdfs::remove_all(root_, error);
    }

    // Fresh databases are copies of template1: with PostGIS already in it, the
    // migration that enables the extension has nothing left to do, and each
    // test database is spared the second that creating it takes.
    void add_postgis_to_template() {
        auto enabled = run_sql_on(server_->connection_url("template1"), R"(DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'postgis') THEN
        CREATE EXTENSION IF NOT EXISTS postgis;
    END IF;
END
$$)");
        if (!enabled)
            give_up(fmt::format("could not add PostGIS to template1: {}", enabled.error().message()));
    }

    static orvel_backend::Result<void> run_sql_on(const std::string& url, std::string_view sql) {
        auto connection = TRY(orvel_backend::db::Connection::connect(url));
        return connection.execute_script(sql);
    }

    const std::string& admin_url() const { return admin_url_; }
    std::string url_for(std::string_view database) const { return server_->connection_url(database); }
    std::uint16_t port() const { return server_->settings().port; }

private:
    stdfs::path root_;
    std::unique_ptr<EmbeddedPostgres> server_;
    std::string admin_url_;
};

// Built on first use; its destructor runs at exit and stops the server.
Cluster& cluster() {
    static Cluster instance;
    return instance;
}

}  // namespace

const stdfs::path& shared_installation_dir() {
    return kInstallationDir;
}

const std::string& admin_url() {
    return cluster().admin_url();
}

std::uint16_t cluster_port() {
    return cluster().port();
}

std::string fresh_database(std::string_view prefix, std::string_view template_name) {
    static std::atomic<int> counter{0};
    auto name = fmt::format("{}_{}", prefix, ++counter);
    auto connection = orvel_backend::db::Connection::connect(admin_url());
    if (!connection) give_up(fmt::format("could not connect: {}", connection.error().message()));
    auto created = connection->execute_script("CREATE DATABASE " + orvel_backend::db::quote_ident(name) +
                                              " TEMPLATE " + orvel_backend::db::quote_ident(template_name));
    if (!created) give_up(fmt::format("could not create database {}: {}", name, created.error().message()));
    return name;
}

std::string fresh_database_url(std::string_view prefix, std::string_view template_name) {
    return database_url(fresh_database(prefix, template_name));
}

std::string database_url(std::string_view name) {
    return cluster().url_for(name);
}

orvel_backend::Result<void> run_sql(const std::string& url, std::string_view sql) {
    return Cluster::run_sql_on(url, sql);
}

}  // namespace support
