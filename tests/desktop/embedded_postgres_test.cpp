#include "desktop/embedded_postgres.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "db/connection.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/test_cluster.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace orvel_desktop;
using orvel_backend::log::Level;

void write_file(const stdfs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
}

std::string read_whole(const stdfs::path& path) {
    return support::read_file(path);
}

// A handle for a data root, holding the root's instance lock.
std::unique_ptr<EmbeddedPostgres> make_server(
    const stdfs::path& root, const stdfs::path& installation = support::shared_installation_dir(),
    std::uint16_t port = 0) {
    auto lock = check_postmaster_pid(root / "data");
    EXPECT_TRUE(lock.has_value()) << lock.error().message();
    auto settings = settings_for_data_root(root, port);
    EXPECT_TRUE(settings.has_value()) << settings.error().message();
    settings->installation_dir = installation;
    return std::make_unique<EmbeddedPostgres>(std::move(*settings), std::move(*lock));
}

std::optional<pid_t> server_pid(const stdfs::path& data_dir) {
    std::error_code error;
    if (!stdfs::exists(data_dir / "postmaster.pid", error)) return std::nullopt;
    auto pid = parse_postmaster_pid(read_whole(data_dir / "postmaster.pid"));
    return pid ? std::optional<pid_t>(*pid) : std::nullopt;
}

// pg_ctl stop returns once the server removed its postmaster.pid, a moment
// before the process itself ends: wait for that end (bounded).
bool process_ends(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    int ready = poll(&ended, 1, 30'000);
    close(fd);
    return ready == 1;
}

bool process_alive(pid_t pid) {
    return inspect_pid_file_process(pid, "/") != PidFileProcess::Gone;
}

std::uint32_t owner_of(const stdfs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_uid;
}

// ---- set-up: installation and cluster ----

TEST(EmbeddedPostgresSetup, FirstSetupInstallsReleaseAndCreatesClusterSecondChangesNothing) {
    support::TempDir root("morvex-pg-setup");
    stdfs::create_directories(root.path() / "pg");
    auto installation = root.path() / "pg";
    std::string password;
    {
        auto server = make_server(root.path(), installation);
        password = server->settings().password;
        auto done = server->setup();
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }

    std::vector<stdfs::path> releases;
    for (const auto& entry : stdfs::directory_iterator(installation)) releases.push_back(entry.path());
    ASSERT_EQ(releases.size(), 1u) << "no half-done copy may stay beside the release";
    auto version = releases[0].filename().string();
    EXPECT_TRUE(parse_version(version).has_value()) << version;
    auto major = version.substr(0, version.find('.'));
    EXPECT_TRUE(stdfs::exists(releases[0] / "lib" / "postgresql" / major / "bin" / "pg_ctl"));
    EXPECT_TRUE(stdfs::exists(releases[0] / "share" / "postgresql" / major / "postgresql.conf.sample"));

    auto data = root.path() / "data";
    EXPECT_TRUE(stdfs::exists(data / "postgresql.conf"));
    EXPECT_EQ(stdfs::status(data).permissions(), stdfs::perms::owner_all);
    auto password_file = root.path() / "pgpass";
    EXPECT_EQ(stdfs::status(password_file).permissions(),
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(read_whole(password_file), password);
    EXPECT_EQ(password.size(), 16u);
    EXPECT_TRUE(
        std::all_of(password.begin(), password.end(), [](unsigned char c) { return std::isalnum(c); }));
    if (geteuid() == 0) {
        auto* account = getpwnam("postgres");
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(owner_of(data), account->pw_uid);
        EXPECT_EQ(owner_of(password_file), account->pw_uid);
    }

    auto conf_time = stdfs::last_write_time(data / "postgresql.conf");
    {
        auto server = make_server(root.path(), installation);
        EXPECT_EQ(server->settings().password, password) << "the password comes from the password file";
        auto done = server->setup();
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    EXPECT_EQ(stdfs::last_write_time(data / "postgresql.conf"), conf_time);
    EXPECT_EQ(read_whole(password_file), password);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(installation), stdfs::directory_iterator()), 1);
}

TEST(EmbeddedPostgresSetup, FailsClearlyWithoutASystemInstallation) {
    support::TempDir root("morvex-pg-nosystem");
    support::TempDir empty_prefix("morvex-pg-noprefix");
    stdfs::create_directories(root.path() / "pg");
    auto lock = check_postmaster_pid(root.path() / "data");
    ASSERT_TRUE(lock.has_value());
    auto settings = settings_for_data_root(root.path(), 0);
    ASSERT_TRUE(settings.has_value());
    settings->release_source = empty_prefix.path();
    EmbeddedPostgres server(std::move(*settings), std::move(*lock));

    auto done = server.setup();
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message().find("No PostgreSQL server installation found"), std::string::npos)
        << done.error().message();
    EXPECT_FALSE(stdfs::exists(root.path() / "data" / "postgresql.conf"));
}

TEST(EmbeddedPostgresSetup, ExistingClusterWithoutPasswordFileIsRefused) {
    support::TempDir root("morvex-pg-nopass");
    stdfs::create_directories(root.path() / "data");
    write_file(root.path() / "data" / "postgresql.conf", "");
    auto server = make_server(root.path());

    auto done = server->setup();
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message().find("password file"), std::string::npos) << done.error().message();
    EXPECT_NE(done.error().message().find("is missing"), std::string::npos) << done.error().message();
    EXPECT_FALSE(stdfs::exists(root.path() / "pgpass")) << "no new password that the cluster cannot know";
}

TEST(EmbeddedPostgresSetup, AsRootADataFolderThePostgresAccountCannotReachFailsEarly) {
    if (geteuid() != 0) GTEST_SKIP() << "only root hands the cluster to the postgres account";
    support::TempDir outer("morvex-pg-closed");
    auto closed = outer.path() / "closed";
    stdfs::create_directories(closed / "home");
    stdfs::permissions(closed, stdfs::perms::owner_all);
    auto server = make_server(closed / "home");

    auto done = server->setup();
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().message().find("set ORVEL_HOME to a folder the postgres account can reach"),
              std::string::npos)
        << done.error().message();
    EXPECT_FALSE(stdfs::exists(closed / "home" / "data" / "postgresql.conf"));
}

TEST(EmbeddedPostgresSettingsTest, PasswordIsThePasswordFilesWholeContentElseFresh) {
    support::TempDir root("morvex-pg-settings");
    auto fresh = settings_for_data_root(root.path(), 5443);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->password.size(), 16u);
    EXPECT_FALSE(stdfs::exists(root.path() / "pgpass")) << "written by set-up, not before";
    EXPECT_EQ(fresh->data_dir, root.path() / "data");
    EXPECT_EQ(fresh->installation_dir, root.path() / "pg");
    EXPECT_EQ(fresh->port, 5443);
    EXPECT_FALSE(fresh->temporary);

    write_file(root.path() / "pgpass", "se cret\n");
    auto stored = settings_for_data_root(root.path(), 5443);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->password, "se cret\n");
}

TEST(EmbeddedPostgresSettingsTest, ConnectionUrlEncodesThePassword) {
    support::TempDir root("morvex-pg-url");
    auto lock = check_postmaster_pid(root.path() / "data");
    ASSERT_TRUE(lock.has_value());
    EmbeddedPostgresSettings settings;
    settings.port = 6000;
    settings.data_dir = root.path() / "data";
    settings.password = "p@ss:/w %\xC3\xA9";
    EmbeddedPostgres server(settings, std::move(*lock));
    EXPECT_EQ(server.connection_url("orvel"),
              "postgresql://postgres:p%40ss%3A%2Fw%20%25%C3%A9@localhost:6000/orvel");

    stdfs::create_directories(root.path() / "other");
    auto second_lock = check_postmaster_pid(root.path() / "other" / "data");
    ASSERT_TRUE(second_lock.has_value());
    settings.socket_dir = "/tmp/sockets";
    EmbeddedPostgres with_socket(settings, std::move(*second_lock));
    EXPECT_EQ(with_socket.connection_url("orvel"),
              "postgresql://postgres:p%40ss%3A%2Fw%20%25%C3%A9@localhost:6000/orvel?host=%2Ftmp%2Fsockets");
}

// ---- a running server ----

// One cluster for the tests that run a server: each initdb costs seconds.
class EmbeddedPostgresServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new support::TempDir("morvex-pg-server");
        auto server = make_server(root_->path());
        auto done = server->setup();
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static stdfs::path root() { return root_->path(); }
    static stdfs::path data() { return root_->path() / "data"; }

    static support::TempDir* root_;
};
support::TempDir* EmbeddedPostgresServer::root_ = nullptr;

TEST_F(EmbeddedPostgresServer, StartCreateDatabaseConnectStopAndDestroy) {
    support::LogCapture logs;
    auto server = make_server(root());
    ASSERT_TRUE(server->setup().has_value());
    auto started = server->start();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_NE(server->settings().port, 0) << "port 0 is replaced by the port in use";
    EXPECT_TRUE(server_pid(data()).has_value());

    auto before = server->has_database("orvel");
    ASSERT_TRUE(before.has_value()) << before.error().message();
    EXPECT_FALSE(*before);
    auto created = server->create_database("orvel");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    auto after = server->has_database("orvel");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(*after);

    auto url = server->connection_url("orvel");
    EXPECT_EQ(url, "postgresql://postgres:" + read_whole(root() / "pgpass") +
                       "@localhost:" + std::to_string(server->settings().port) + "/orvel");
    {
        auto connection = orvel_backend::db::Connection::connect(url);
        ASSERT_TRUE(connection.has_value()) << connection.error().message();
        auto row =
            connection->query_one("SELECT current_database() AS name, current_setting('fsync') AS fsync");
        ASSERT_TRUE(row.has_value()) << row.error().message();
        EXPECT_EQ(row->text("name").value(), "orvel");
        EXPECT_EQ(row->text("fsync").value(), "on");
    }

    auto stopped = server->stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
    EXPECT_FALSE(stdfs::exists(data() / "postmaster.pid"));
    server.reset();
    EXPECT_EQ(logs.count(Level::Warn, ""), 0) << logs.dump();
    EXPECT_TRUE(stdfs::exists(data() / "postgresql.conf"))
        << "a handle that is not temporary keeps its cluster";
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(read_whole(root() / "pgpass")), std::string::npos)
            << "password in the log: " << line;
    }
}

TEST_F(EmbeddedPostgresServer, DestroyingTheHandleStopsARunningServer) {
    auto server = make_server(root());
    ASSERT_TRUE(server->setup().has_value());
    auto started = server->start();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    auto pid = server_pid(data());
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(process_alive(*pid));

    server.reset();
    EXPECT_FALSE(stdfs::exists(data() / "postmaster.pid"));
    EXPECT_TRUE(process_ends(*pid));
}

TEST_F(EmbeddedPostgresServer, TakenPortFailsTheStartAndLeavesNoServer) {
    int ipv4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address4;
    ASSERT_EQ(bind(ipv4, reinterpret_cast<sockaddr*>(&address4), sizeof address4), 0);
    ASSERT_EQ(listen(ipv4, 1), 0);
    getsockname(ipv4, reinterpret_cast<sockaddr*>(&address4), &length);
    auto port = ntohs(address4.sin_port);
    // PostgreSQL listens on both loopback addresses and starts when it gets either.
    int ipv6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(port);
    if (ipv6 >= 0 && bind(ipv6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0)
        listen(ipv6, 1);

    auto server = make_server(root(), support::shared_installation_dir(), port);
    ASSERT_TRUE(server->setup().has_value());
    auto started = server->start();
    close(ipv4);
    if (ipv6 >= 0) close(ipv6);
    ASSERT_FALSE(started.has_value()) << "the server started on a taken port";
    EXPECT_NE(started.error().message().find(fmt::format("did not start on port {}", port)),
              std::string::npos)
        << started.error().message();
    EXPECT_NE(started.error().message().find("start.log"), std::string::npos) << started.error().message();
    EXPECT_FALSE(stdfs::exists(data() / "postmaster.pid"));
}

TEST_F(EmbeddedPostgresServer, AWrongPasswordFailsWithTheServersAuthenticationError) {
    auto lock = check_postmaster_pid(data());
    ASSERT_TRUE(lock.has_value());
    auto settings = settings_for_data_root(root(), 0);
    ASSERT_TRUE(settings.has_value());
    settings->installation_dir = support::shared_installation_dir();
    settings->password = "not-the-password";
    EmbeddedPostgres server(std::move(*settings), std::move(*lock));
    ASSERT_TRUE(server.setup().has_value());
    auto started = server.start();
    ASSERT_TRUE(started.has_value()) << started.error().message();

    auto found = server.has_database("orvel");
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().message().find("password authentication failed"), std::string::npos)
        << found.error().message();
    EXPECT_NE(found.error().message().find("refused the password"), std::string::npos)
        << found.error().message();
    EXPECT_EQ(found.error().message().find("not-the-password"), std::string::npos);
}

TEST_F(EmbeddedPostgresServer, AServerLeftByAKilledRunIsStoppedByTheNextCheck) {
    // A child process plays the earlier run: it starts the server and dies
    // without stopping it, dropping its instance lock.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = check_postmaster_pid(data());
        auto settings = settings_for_data_root(root(), 0);
        if (!lock || !settings) _exit(2);
        settings->installation_dir = support::shared_installation_dir();
        auto* server = new EmbeddedPostgres(std::move(*settings), std::move(*lock));
        _exit(server->setup() && server->start() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    auto pid = server_pid(data());
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(inspect_pid_file_process(*pid, data()), PidFileProcess::ThisCluster);

    support::LogCapture logs;
    auto lock = check_postmaster_pid(data());
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(logs.contains(Level::Warn, "orvel_desktop", "left running by an earlier run")) << logs.dump();
    EXPECT_TRUE(process_ends(*pid));
    EXPECT_FALSE(stdfs::exists(data() / "postmaster.pid"));
}

// ---- the check for a server left running ----

TEST(PostmasterPid, FirstLineIsReadAsASigned32BitNumber) {
    struct Case {
        std::string_view content;
        std::optional<std::int32_t> pid;
    };
    for (auto [content, pid] : std::initializer_list<Case>{{"4242\n/data\n", 4242},
                                                           {"  4242  \n/data\n", 4242},
                                                           {"\t4242\r\n/data\r\n", 4242},
                                                           {"+4242", 4242},
                                                           {"-4242\n", -4242},
                                                           {"2147483647", 2147483647},
                                                           {"2147483648", std::nullopt},
                                                           {"", std::nullopt},
                                                           {"\n4242\n", std::nullopt},
                                                           {"   \r\n4242", std::nullopt},
                                                           {"pid 4242", std::nullopt},
                                                           {"4242abc", std::nullopt},
                                                           {"+-4242", std::nullopt},
                                                           {"42 42", std::nullopt}}) {
        EXPECT_EQ(parse_postmaster_pid(content), pid) << "content: '" << content << "'";
    }
}

class PostmasterPidCheck : public ::testing::Test {
protected:
    PostmasterPidCheck() { stdfs::create_directories(data()); }
    stdfs::path data() const { return root_.path() / "data"; }
    stdfs::path pid_file() const { return data() / "postmaster.pid"; }

    support::TempDir root_{"morvex-pid-check"};
};

TEST_F(PostmasterPidCheck, AnotherInstanceHoldingTheLockFailsWithThePid) {
    struct Case {
        std::optional<std::string> content;  // nullopt: no postmaster.pid
        std::string expected;
    };
    auto own_pid = std::to_string(getpid());
    auto lock_file = (root_.path() / "instance.lock").string();
    for (const auto& [content, expected] : std::initializer_list<Case>{
             {"  4242  \n" + data().string() + "\n", "PID 4242 (per " + pid_file().string() + ")."},
             {"4242\r\n", "PID 4242 (per " + pid_file().string() + ")."},
             {"\n4242\n", "PID " + own_pid + " (per " + lock_file + ")."},
             {"postgres\n", "PID " + own_pid + " (per " + lock_file + ")."},
             {std::nullopt, "PID " + own_pid + " (per " + lock_file + ")."}}) {
        std::error_code ignored;
        stdfs::remove(pid_file(), ignored);
        if (content) write_file(pid_file(), *content);
        auto other_instance = InstanceLock::try_acquire(root_.path());
        ASSERT_TRUE(other_instance.has_value() && other_instance->lock.has_value());

        auto checked = check_postmaster_pid(data());
        ASSERT_FALSE(checked.has_value()) << "content: " << content.value_or("(none)");
        EXPECT_NE(checked.error().message().find("Embedded Postgres already running as " + expected),
                  std::string::npos)
            << checked.error().message();
        EXPECT_NE(checked.error().message().find("Quit the Morvex instance"), std::string::npos);
    }
}

TEST_F(PostmasterPidCheck, PassesWhenNoLiveServerOwnsTheFile) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);

    struct Case {
        std::optional<std::string> content;
        bool file_stays;
    };
    for (const auto& [content, file_stays] : std::initializer_list<Case>{
             {std::nullopt, false},
             {"", true},
             {"\n4242\n", true},
             {"not a pid\n", true},
             {std::to_string(dead) + "\n" + data().string() + "\n", true},  // PostgreSQL clears it itself
             {std::to_string(getpid()) + "\n", false},  // reused by a program that is not PostgreSQL
         }) {
        std::error_code ignored;
        stdfs::remove(pid_file(), ignored);
        if (content) write_file(pid_file(), *content);
        auto checked = check_postmaster_pid(data());
        ASSERT_TRUE(checked.has_value()) << content.value_or("(none)") << ": " << checked.error().message();
        EXPECT_EQ(stdfs::exists(pid_file()), file_stays) << content.value_or("(none)");
    }
}

TEST_F(PostmasterPidCheck, UnreadableFileIsLoggedAndPasses) {
    stdfs::create_directories(pid_file());
    support::LogCapture logs;
    auto checked = check_postmaster_pid(data());
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
    EXPECT_TRUE(logs.contains(Level::Warn, "orvel_desktop", "Could not read " + pid_file().string() + ": "))
        << logs.dump();
    EXPECT_TRUE(logs.contains(Level::Warn, "orvel_desktop", " — proceeding")) << logs.dump();
}

TEST(PostmasterPidProcess, TellsWhatTheNumberNamesNow) {
    support::TempDir root("morvex-pid-process");
    EXPECT_EQ(inspect_pid_file_process(0, root.path()), PidFileProcess::Gone);
    EXPECT_EQ(inspect_pid_file_process(std::numeric_limits<std::int32_t>::max(), root.path()),
              PidFileProcess::Gone);
    EXPECT_EQ(inspect_pid_file_process(getpid(), root.path()), PidFileProcess::OtherProgram);
    EXPECT_EQ(inspect_pid_file_process(-getpid(), root.path()), PidFileProcess::OtherProgram);
}

}  // namespace

namespace {

// ---- the test cluster that other suites build on ----

TEST(TestCluster, FreshDatabasesAreEmptyAndSeparate) {
    auto first = support::fresh_database_url("cluster_check");
    auto second = support::fresh_database_url("cluster_check");
    ASSERT_NE(first, second);
    EXPECT_NE(first.find(":" + std::to_string(support::cluster_port()) + "/cluster_check_"),
              std::string::npos);

    auto created = support::run_sql(first, "CREATE TABLE marker (id INT); INSERT INTO marker VALUES (1);");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    auto elsewhere = support::run_sql(second, "SELECT * FROM marker");
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().db_error()->sqlstate, "42P01");
    EXPECT_TRUE(support::run_sql(support::admin_url(), "SELECT 1").has_value());
}

}  // namespace
