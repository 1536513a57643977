#include "desktop/embedded_postgres.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "db/connection.hpp"

namespace orvel_desktop {

namespace stdfs = std::filesystem;
namespace log = orvel_backend::log;
namespace db = orvel_backend::db;
using orvel_backend::AppError;

namespace {

constexpr std::string_view kLogTarget = "orvel_desktop";
constexpr const char* kServerAccountName = "postgres";
constexpr std::size_t kPasswordLength = 16;
constexpr std::size_t kQuotedLogLines = 20;
constexpr const char* kInstallingPrefix = ".installing-";
constexpr const char* kRetiredPrefix = ".retired-";

std::unexpected<AppError> failure(std::string message) {
    return std::unexpected(AppError::internal(std::move(message)));
}

std::string io_text(const std::error_code& error) {
    return orvel_backend::fs::io_error_text(error);
}

stdfs::path absolute_path(const stdfs::path& path) {
    std::error_code error;
    auto absolute = stdfs::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

std::string errno_text(int error_number) {
    return io_text(std::error_code(error_number, std::generic_category()));
}

std::string trimmed(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool process_exists(pid_t pid) {
    return pid > 0 && stdfs::exists(stdfs::path("/proc") / std::to_string(pid));
}

// pg_ctl hands its -o options and the data and log paths to /bin/sh, the
// paths inside double quotes. Options are quoted here; paths that the shell
// would still interpret inside double quotes are refused.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

Result<void> check_shell_safe_path(const stdfs::path& path) {
    if (path.native().find_first_of("\"$`\\\n") != std::string::npos) {
        return failure(fmt::format(
            "The folder {} holds a character (\" $ ` \\ or a line end) that pg_ctl cannot pass safely; "
            "choose a data folder without it",
            path.string()));
    }
    return {};
}

// Unreserved characters stay; every other byte is percent-encoded.
std::string percent_encode(std::string_view text) {
    std::string encoded;
    for (unsigned char c : text) {
        bool is_unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_' || c == '~';
        if (is_unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += fmt::format("%{:02X}", c);
        }
    }
    return encoded;
}

Result<std::uint16_t> choose_free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(fmt::format("Could not choose a free port: {}", errno_text(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int bind_error = errno;
        close(fd);
        return failure(fmt::format("Could not choose a free port: {}", errno_text(bind_error)));
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Created with its final mode from the start, so the password is never
// readable by others, not even for a moment.
Result<void> write_password_file(const stdfs::path& path, const std::string& password) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return failure(
            fmt::format("Could not create the password file {}: {}", path.string(), errno_text(errno)));
    }
    std::string_view rest = password;
    while (!rest.empty()) {
        ssize_t written = write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            int write_error = errno;
            close(fd);
            unlink(path.c_str());
            return failure(fmt::format("Could not write the password file {}: {}", path.string(),
                                       errno_text(write_error)));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    int sync_status = fsync(fd);
    int sync_error = errno;
    close(fd);
    if (sync_status != 0) {
        unlink(path.c_str());
        return failure(
            fmt::format("Could not write the password file {}: {}", path.string(), errno_text(sync_error)));
    }
    return {};
}

// The account must be able to pass through every folder on the way.
Result<void> check_reachable(const stdfs::path& target, const SystemAccount& account) {
    for (auto folder = target; !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            bool in_group = std::find(account.groups.begin(), account.groups.end(), info.st_gid) !=
                                account.groups.end() ||
                            info.st_gid == account.gid;
            mode_t needed = info.st_uid == account.uid ? S_IXUSR : in_group ? S_IXGRP : S_IXOTH;
            if ((info.st_mode & needed) == 0) {
                return failure(fmt::format(
                    "The {} account cannot reach {}: the folder {} is closed to it. PostgreSQL cannot run as "
                    "root, so it runs as that account; set ORVEL_HOME to a folder the {} account can reach",
                    account.name, target.string(), folder.string(), account.name));
            }
        }
        if (folder == folder.root_path()) break;
    }
    return {};
}

struct SystemRelease {
    stdfs::path major_dir;  // <prefix>/lib/postgresql/<major>
    stdfs::path share_dir;  // <prefix>/share/postgresql/<major>
    std::string major;
};

// The newest major version that the system's PostgreSQL packages installed.
Result<SystemRelease> find_system_release(const stdfs::path& prefix) {
    std::optional<std::vector<int>> newest_version;
    std::optional<SystemRelease> newest;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(prefix / "lib" / "postgresql", error)) {
        auto name = entry.path().filename().string();
        auto version = parse_version(name);
        std::error_code exists_error;
        if (!version || !stdfs::exists(entry.path() / "bin" / "pg_ctl", exists_error)) continue;
        if (!newest_version || *version > *newest_version) {
            newest_version = version;
            newest = SystemRelease{entry.path(), prefix / "share" / "postgresql" / name, name};
        }
    }
    if (!newest) {
        return failure(fmt::format(
            "No PostgreSQL server installation found under {} (expected lib/postgresql/<major>/bin/pg_ctl); "
            "install the postgresql package",
            prefix.string()));
    }
    return *newest;
}

// "pg_ctl (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)" -> "15.18"
Result<std::string> read_full_version(const stdfs::path& pg_ctl) {
    auto outcome = TRY(run_program({{pg_ctl.string(), "--version"}, {}, nullptr}));
    constexpr std::string_view kMarker = "(PostgreSQL) ";
    auto marker = outcome.output.find(kMarker);
    if (outcome.succeeded() && marker != std::string::npos) {
        auto start = marker + kMarker.size();
        auto end = outcome.output.find_first_of(" \n", start);
        auto version =
            outcome.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (parse_version(version)) return version;
    }
    return failure(fmt::format("Could not read the PostgreSQL version from {} --version: {}", pg_ctl.string(),
                               trimmed(outcome.output)));
}

// Copies left half-done, and stale releases left set aside, by a run that
// died are removed before a new copy.
void remove_abandoned_copies(const stdfs::path& installation_dir) {
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(installation_dir, error)) {
        auto name = entry.path().filename().string();
        if (!name.starts_with(kInstallingPrefix) && !name.starts_with(kRetiredPrefix)) continue;
        pid_t owner = 0;
        auto pid_text = std::string_view(name).substr(name.rfind('-') + 1);
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), owner);
        if (owner == getpid() || !process_exists(owner)) stdfs::remove_all(entry.path(), error);
    }
}

std::set<std::string> extension_controls(const stdfs::path& share_dir) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(share_dir / "extension", error)) {
        if (entry.path().extension() == ".control") names.insert(entry.path().filename().string());
    }
    return names;
}

// A package installed after the release was copied (PostGIS, say) reaches the
// copy only by copying the release again. A copy of another major version
// than the system's is left alone: its data folder could not run on the new one.
bool lacks_system_extensions(const stdfs::path& release_dir, const SystemRelease& source) {
    auto copied_share = release_dir / "share" / "postgresql" / source.major;
    std::error_code error;
    if (!stdfs::is_directory(release_dir / "lib" / "postgresql" / source.major / "bin", error)) return false;
    auto copied = extension_controls(copied_share);
    return std::ranges::any_of(extension_controls(source.share_dir),
                               [&](const std::string& name) { return !copied.contains(name); });
}

Result<stdfs::path> find_bin_dir(const stdfs::path& release_dir) {
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(release_dir / "lib" / "postgresql", error)) {
        std::error_code exists_error;
        if (stdfs::exists(entry.path() / "bin" / "pg_ctl", exists_error)) return entry.path() / "bin";
    }
    return failure(fmt::format("The PostgreSQL release in {} has no lib/postgresql/<major>/bin/pg_ctl",
                               release_dir.string()));
}

std::string tail_of_file(const stdfs::path& path) {
    auto content = orvel_backend::fs::read_file(path);
    if (!content) return fmt::format("({} could not be read: {})", path.string(), io_text(content.error()));
    return last_lines(*content, kQuotedLogLines);
}

std::string connection_failure(const AppError& error, const stdfs::path& password_file) {
    auto text = fmt::format("Could not connect to the embedded PostgreSQL server: {}", error.message());
    if (text.find("password") != std::string::npos) {
        text += fmt::format(" (the server refused the password from {})", password_file.string());
    }
    return text;
}

}  // namespace

Result<EmbeddedPostgresSettings> settings_for_data_root(const stdfs::path& data_root, std::uint16_t port) {
    EmbeddedPostgresSettings settings;
    auto root = absolute_path(data_root);
    settings.port = port;
    settings.installation_dir = root / "pg";
    settings.data_dir = root / "data";
    settings.password_file = root / "pgpass";
    auto content = orvel_backend::fs::read_file(settings.password_file);
    if (content) {
        settings.password = std::move(*content);
    } else if (content.error() == std::errc::no_such_file_or_directory) {
        settings.password = orvel_backend::random_alphanumeric(kPasswordLength);
    } else {
        return failure(fmt::format("Could not read the password file {}: {}", settings.password_file.string(),
                                   io_text(content.error())));
    }
    return settings;
}

Result<std::optional<SystemAccount>> server_account() {
    if (geteuid() != 0) return std::optional<SystemAccount>();
    return std::optional<SystemAccount>(TRY(SystemAccount::lookup(kServerAccountName)));
}

std::optional<std::vector<int>> parse_version(std::string_view name) {
    std::vector<int> parts;
    while (true) {
        int part = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), part);
        if (error != std::errc() || end == name.data() || part < 0) return std::nullopt;
        parts.push_back(part);
        name.remove_prefix(static_cast<std::size_t>(end - name.data()));
        if (name.empty()) return parts;
        if (name.front() != '.' || name.size() == 1) return std::nullopt;
        name.remove_prefix(1);
    }
}

Result<std::optional<stdfs::path>> newest_release_dir(const stdfs::path& installation_dir) {
    std::error_code error;
    stdfs::directory_iterator listing(installation_dir, error);
    if (error) return failure(io_text(error));
    std::optional<std::vector<int>> newest_version;
    std::optional<stdfs::path> newest;
    for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
        if (error) return failure(io_text(error));
        std::error_code status_error;
        if (!listing->is_directory(status_error) || listing->is_symlink(status_error)) continue;
        auto version = parse_version(listing->path().filename().string());
        if (version && (!newest_version || *version > *newest_version)) {
            newest_version = version;
            newest = listing->path();
        }
    }
    if (error) return failure(io_text(error));
    return newest;
}

EmbeddedPostgres::EmbeddedPostgres(EmbeddedPostgresSettings settings, InstanceLock lock)
    : settings_(std::move(settings)), lock_(std::move(lock)) {
    // Programs run in "/" (see run_program), so every path they get is absolute.
    for (auto* path : {&settings_.installation_dir, &settings_.data_dir, &settings_.password_file}) {
        *path = absolute_path(*path);
    }
}

EmbeddedPostgres::~EmbeddedPostgres() {
    std::error_code error;
    if (stdfs::exists(settings_.data_dir / "postmaster.pid", error)) {
        if (auto stopped = stop(); !stopped) {
            log::warn(kLogTarget, "Could not stop the embedded PostgreSQL server: {}",
                      stopped.error().message());
        }
    }
    if (settings_.temporary) {
        stdfs::remove_all(settings_.data_dir, error);
        stdfs::remove(settings_.password_file, error);
    }
}

Result<void> EmbeddedPostgres::setup() {
    auto account = TRY(server_account());
    account_ = std::move(account);
    std::error_code error;
    stdfs::create_directories(settings_.installation_dir, error);
    auto listed = newest_release_dir(settings_.installation_dir);
    if (!listed) {
        return failure(fmt::format("Could not list the PostgreSQL installation folder {}: {}",
                                   settings_.installation_dir.string(), listed.error().message()));
    }
    const auto& release = *listed;
    if (release && !is_missing_system_extensions(*release)) {
        log::debug(kLogTarget, "Using the PostgreSQL release in {}", release->string());
        bin_dir_ = TRY(find_bin_dir(*release));
    } else {
        TRY(install_release());
    }
    return create_cluster();
}

bool EmbeddedPostgres::is_missing_system_extensions(const stdfs::path& release_dir) const {
    // Without the system's packages the copy is all there is.
    auto source = find_system_release(settings_.release_source);
    if (!source || !lacks_system_extensions(release_dir, *source)) return false;
    log::info(kLogTarget, "The PostgreSQL release in {} lacks extensions that {} offers; copying it again",
              release_dir.string(), source->share_dir.string());
    return true;
}

Result<void> EmbeddedPostgres::install_release() {
    auto source = TRY(find_system_release(settings_.release_source));
    auto version = TRY(read_full_version(source.major_dir / "bin" / "pg_ctl"));
    auto target = settings_.installation_dir / version;
    log::info(kLogTarget, "Installing PostgreSQL {} into {}", version, target.string());

    // Copied beside the target and renamed at the end: an interrupted copy
    // never looks like an installed release, and of two processes installing
    // at once, the first rename wins and the other uses its result.
    remove_abandoned_copies(settings_.installation_dir);
    auto staging = settings_.installation_dir / fmt::format("{}{}-{}", kInstallingPrefix, version, getpid());
    std::error_code error;
    stdfs::create_directories(staging / "lib" / "postgresql", error);
    if (!error) stdfs::create_directories(staging / "share" / "postgresql", error);
    if (!error) {
        stdfs::permissions(staging,
                           stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                               stdfs::perms::others_read | stdfs::perms::others_exec,
                           error);
    }
    constexpr auto kCopyOptions = stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks;
    if (!error)
        stdfs::copy(source.major_dir, staging / "lib" / "postgresql" / source.major, kCopyOptions, error);
    if (!error && stdfs::exists(source.share_dir)) {
        stdfs::copy(source.share_dir, staging / "share" / "postgresql" / source.major, kCopyOptions, error);
    }
    if (!error) {
        // A stale copy of the same version is set aside first, since a rename
        // never replaces a folder that has content.
        auto retired = settings_.installation_dir / fmt::format("{}{}-{}", kRetiredPrefix, version, getpid());
        std::error_code retire_error;
        if (stdfs::is_directory(target, retire_error) && lacks_system_extensions(target, source)) {
            stdfs::rename(target, retired, retire_error);
        }
        stdfs::rename(staging, target, error);
        stdfs::remove_all(retired, retire_error);
    }
    if (error) {
        std::error_code ignored;
        stdfs::remove_all(staging, ignored);
        if (!stdfs::is_directory(target, ignored) || stdfs::is_symlink(target, ignored)) {
            return failure(fmt::format("Could not install PostgreSQL {} into {}: {}", version,
                                       target.string(), io_text(error)));
        }
    }
    bin_dir_ = target / "lib" / "postgresql" / source.major / "bin";
    return {};
}

Result<void> EmbeddedPostgres::create_cluster() {
    std::error_code error;
    if (stdfs::exists(settings_.data_dir / "postgresql.conf", error)) {
        if (!stdfs::exists(settings_.password_file, error)) {
            return failure(
                fmt::format("The PostgreSQL password file {} is missing, but the cluster in {} exists: its "
                            "password cannot "
                            "be recovered. Restore the password file to use this cluster",
                            settings_.password_file.string(), settings_.data_dir.string()));
        }
        TRY(prepare_for_account());
        return {};
    }
    TRY(write_password_file(settings_.password_file, settings_.password));
    TRY(prepare_for_account());
    log::info(kLogTarget, "Creating the PostgreSQL cluster in {}", settings_.data_dir.string());
    // The password reaches initdb through the file, never on its command line.
    auto outcome = TRY(run_server_program({program("initdb").string(), "-D", settings_.data_dir.string(),
                                           "-U", settings_.user, "--auth=scram-sha-256", "-E", "UTF8",
                                           "--pwfile=" + settings_.password_file.string()}));
    if (!outcome.succeeded()) {
        return failure(fmt::format("initdb failed with status {}: {}", outcome.exit_status,
                                   last_lines(outcome.output, kQuotedLogLines)));
    }
    return {};
}

// PostgreSQL wants its data folder private to the account that runs it.
Result<void> EmbeddedPostgres::prepare_for_account() {
    if (account_) {
        TRY(check_reachable(settings_.data_dir.parent_path(), *account_));
        TRY(check_reachable(settings_.password_file.parent_path(), *account_));
        TRY(check_reachable(bin_dir_, *account_));
    }
    std::error_code error;
    stdfs::create_directories(settings_.data_dir, error);
    if (!error) stdfs::permissions(settings_.data_dir, stdfs::perms::owner_all, error);
    if (error) {
        return failure(fmt::format("Could not prepare the data folder {}: {}", settings_.data_dir.string(),
                                   io_text(error)));
    }
    if (!account_) return {};
    for (const auto& path : {settings_.data_dir, settings_.password_file}) {
        if (chown(path.c_str(), account_->uid, account_->gid) != 0) {
            return failure(fmt::format("Could not give {} to the {} account: {}", path.string(),
                                       account_->name, errno_text(errno)));
        }
    }
    if (chmod(settings_.password_file.c_str(), 0600) != 0) {
        return failure(fmt::format("Could not protect the password file {}: {}",
                                   settings_.password_file.string(), errno_text(errno)));
    }
    return {};
}

Result<void> EmbeddedPostgres::start() {
    if (bin_dir_.empty()) return failure("The PostgreSQL server cannot start before setup");
    TRY(check_shell_safe_path(settings_.data_dir));
    if (settings_.port == 0) settings_.port = TRY(choose_free_port());

    // No socket folder unless one is configured: Debian's compiled-in one may
    // not exist on this machine, and every client here connects over TCP.
    auto socket_dir = settings_.socket_dir ? settings_.socket_dir->string() : std::string();
    auto options =
        fmt::format("-p {} -c {}", settings_.port, shell_quote("unix_socket_directories=" + socket_dir));
    for (const auto& [key, value] : settings_.server_configuration) {
        options += " -c " + shell_quote(key + "=" + value);
    }
    auto log_file = settings_.data_dir / "start.log";
    std::error_code error;
    bool was_running = stdfs::exists(settings_.data_dir / "postmaster.pid", error);
    auto outcome =
        TRY(run_server_program({program("pg_ctl").string(), "start", "-D", settings_.data_dir.string(), "-l",
                                log_file.string(), "-w", "-t", "60", "-o", options}));
    if (outcome.succeeded()) {
        log::debug(kLogTarget, "PostgreSQL accepts connections on port {}", settings_.port);
        return {};
    }
    auto message =
        fmt::format("PostgreSQL did not start on port {} (pg_ctl status {}): {}\nLast lines of {}:\n{}",
                    settings_.port, outcome.exit_status, last_lines(outcome.output, kQuotedLogLines),
                    log_file.string(), tail_of_file(log_file));
    // pg_ctl may give up while the server is still coming up: leave none
    // behind, but never stop a server that was there before this call.
    if (!was_running && stdfs::exists(settings_.data_dir / "postmaster.pid", error)) {
        if (auto stopped = stop(); !stopped) message += "\n" + stopped.error().message();
    }
    return failure(std::move(message));
}

Result<db::Connection> EmbeddedPostgres::admin_connection() const {
    auto connection = db::Connection::connect(connection_url("postgres"));
    if (!connection) return failure(connection_failure(connection.error(), settings_.password_file));
    return connection;
}

Result<bool> EmbeddedPostgres::has_database(std::string_view name) {
    auto connection = TRY(admin_connection());
    auto row = TRY(connection.query_one("SELECT COUNT(*) FROM pg_database WHERE datname = $1", name));
    return TRY(row.int64(0)) > 0;
}

Result<void> EmbeddedPostgres::create_database(std::string_view name) {
    auto connection = TRY(admin_connection());
    return connection.execute_script("CREATE DATABASE " + db::quote_ident(name));
}

std::string EmbeddedPostgres::connection_url(std::string_view database) const {
    auto url = fmt::format("postgresql://{}:{}@{}:{}/{}", percent_encode(settings_.user),
                           percent_encode(settings_.password), settings_.host, settings_.port,
                           percent_encode(database));
    if (settings_.socket_dir) url += "?host=" + percent_encode(settings_.socket_dir->string());
    return url;
}

Result<void> EmbeddedPostgres::stop() {
    if (bin_dir_.empty()) {
        auto release = TRY(newest_release_dir(settings_.installation_dir));
        if (!release) return failure("No PostgreSQL release installed to stop the server with");
        bin_dir_ = TRY(find_bin_dir(*release));
    }
    if (!account_) account_ = TRY(server_account());
    auto outcome = TRY(run_server_program({program("pg_ctl").string(), "stop", "-D",
                                           settings_.data_dir.string(), "-m", "fast", "-w", "-t", "60"}));
    if (!outcome.succeeded()) {
        return failure(fmt::format("pg_ctl stop failed with status {}: {}", outcome.exit_status,
                                   last_lines(outcome.output, kQuotedLogLines)));
    }
    return {};
}

std::optional<pid_t> EmbeddedPostgres::server_pid() const {
    auto content = orvel_backend::fs::read_file(settings_.data_dir / "postmaster.pid");
    if (!content) return std::nullopt;
    auto pid = parse_postmaster_pid(*content);
    // A standalone backend writes its id negated; it is no server to watch.
    if (!pid || *pid <= 0) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

Result<ProgramOutcome> EmbeddedPostgres::run_server_program(std::vector<std::string> arguments) const {
    // An inherited PGDATABASE would change what pg_ctl connects to while it
    // waits for the server; it must be empty for the command.
    return run_program({std::move(arguments), {{"PGDATABASE", ""}}, account_ ? &*account_ : nullptr});
}

stdfs::path EmbeddedPostgres::program(std::string_view name) const {
    return bin_dir_ / name;
}

}  // namespace orvel_desktop
