#pragma once

// The embedded PostgreSQL server: a release copied from the system's
// PostgreSQL installation into the data root, a cluster created there, and a
// server started and stopped through that release's pg_ctl.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "desktop/child_process.hpp"
#include "desktop/instance_lock.hpp"

namespace orvel_desktop {

using orvel_backend::Result;

struct EmbeddedPostgresSettings {
    std::uint16_t port = 5443;  // 0: a free port is chosen at start and stored here
    std::filesystem::path installation_dir;
    std::filesystem::path data_dir;
    std::filesystem::path password_file;
    std::string password;
    std::string user = "postgres";
    std::string host = "localhost";
    // Where the release comes from when the installation folder holds none:
    // the prefix of the system's PostgreSQL packages (lib/postgresql/<major>).
    std::filesystem::path release_source = "/usr";
    // Destroying the handle also deletes the data folder and the password file.
    bool temporary = false;
    std::map<std::string, std::string> server_configuration;  // one "-c key=value" each
    // Unix socket folder; none means TCP on localhost only.
    std::optional<std::filesystem::path> socket_dir;
};

// Settings for a data root: "pg", "data" and "pgpass" in it. The password is
// the password file's whole content when the file exists, else 16 fresh
// random letters and digits that setup writes to the file before it creates
// the cluster.
Result<EmbeddedPostgresSettings> settings_for_data_root(const std::filesystem::path& data_root,
                                                        std::uint16_t port);

// The handle of one embedded server. It owns the data root's instance lock,
// so no second instance can use the same cluster while it lives.
class EmbeddedPostgres {
public:
    EmbeddedPostgres(EmbeddedPostgresSettings settings, InstanceLock lock);
    // Stops a server whose postmaster.pid is still there, synchronously.
    ~EmbeddedPostgres();
    EmbeddedPostgres(const EmbeddedPostgres&) = delete;
    EmbeddedPostgres& operator=(const EmbeddedPostgres&) = delete;

    // Installs the release when the installation folder has none, or when its
    // release lacks extensions that the system's packages now offer (PostGIS
    // installed later), and creates the cluster when the data folder has none.
    Result<void> setup();
    // Starts the server and waits until it accepts connections.
    Result<void> start();
    Result<bool> has_database(std::string_view name);
    Result<void> create_database(std::string_view name);
    // Holds the password: never log it.
    std::string connection_url(std::string_view database) const;
    // Fast shutdown (open sessions are ended), waiting until the server is gone.
    Result<void> stop();

    const EmbeddedPostgresSettings& settings() const { return settings_; }
    // The process id that the data folder's postmaster.pid names: the running
    // server's, or that of a server that died and left the file behind.
    // Nullopt when there is no such file or it names no process.
    std::optional<pid_t> server_pid() const;

private:
    // True when the system's packages now offer an extension that the copied
    // release lacks, so that the release has to be copied again.
    bool is_missing_system_extensions(const std::filesystem::path& release_dir) const;
    Result<void> install_release();
    Result<void> create_cluster();
    Result<void> prepare_for_account();
    Result<orvel_backend::db::Connection> admin_connection() const;
    Result<ProgramOutcome> run_server_program(std::vector<std::string> arguments) const;
    std::filesystem::path program(std::string_view name) const;

    EmbeddedPostgresSettings settings_;
    InstanceLock lock_;
    std::filesystem::path bin_dir_;         // of the release in use, known after setup
    std::optional<SystemAccount> account_;  // set when the process is root
};

// The account that the server's programs run as: none when this process is
// not root, else the "postgres" system account.
Result<std::optional<SystemAccount>> server_account();

// Numeric parts of a version folder's name ("15.18" -> 15, 18); nullopt when
// the name is not a version number.
std::optional<std::vector<int>> parse_version(std::string_view name);

// The newest release folder of an installation folder: a real directory (not
// a symbolic link) named by a version number. Nullopt when there is none; an
// error when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> newest_release_dir(
    const std::filesystem::path& installation_dir);

// The first line of a postmaster.pid read as a signed 32-bit number: LF or
// CR LF line ends, white space trimmed, an optional sign. Nullopt for an
// empty line or any other text.
std::optional<std::int32_t> parse_postmaster_pid(std::string_view content);

// What the process named by a postmaster.pid is now.
enum class PidFileProcess {
    Gone,          // no such process: PostgreSQL clears the stale file itself
    OtherProgram,  // the number was reused by a program that is not PostgreSQL
    OtherCluster,  // a PostgreSQL process working in another data folder
    ThisCluster,   // a PostgreSQL server of this data folder
    Unknown,       // a PostgreSQL process we may not inspect
};
PidFileProcess inspect_pid_file_process(std::int32_t pid, const std::filesystem::path& data_dir);

// Makes sure no other instance uses the cluster in data_dir and clears what a
// killed earlier run left behind. Takes the instance lock of the data root
// (the data folder's parent) and hands it back for the server's handle.
Result<InstanceLock> check_postmaster_pid(const std::filesystem::path& data_dir);

}  // namespace orvel_desktop
