// The supervisor against a real embedded server on a temporary data root,
// killed the way a crash or the OOM killer ends it.
#include "desktop/postgres_supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/log_capture.hpp"
#include "support/process.hpp"
#include "support/test_cluster.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace db = orvel_backend::db;
using namespace orvel_desktop;
using namespace std::chrono_literals;
using orvel_backend::log::Level;

// Bounded: a condition that never comes true fails the test instead of
// hanging it.
template <class Condition>
bool eventually(Condition is_met, std::chrono::seconds limit = 90s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!is_met()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A started server on a fresh data root, a pool on it with one committed
// row, and the status that the supervisor writes.
class SupervisedServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto lock = check_postmaster_pid(root_.path() / "data");
        ASSERT_TRUE(lock) << lock.error().message();
        auto settings = settings_for_data_root(root_.path(), 0);
        ASSERT_TRUE(settings) << settings.error().message();
        settings->installation_dir = support::shared_installation_dir();
        postgres_ = std::make_unique<EmbeddedPostgres>(std::move(*settings), std::move(*lock));
        ASSERT_TRUE(postgres_->setup());
        auto started = postgres_->start();
        ASSERT_TRUE(started) << started.error().message();
        auto pool = db::Pool::connect(postgres_->connection_url("postgres"));
        ASSERT_TRUE(pool) << pool.error().message();
        pool_.emplace(std::move(*pool));
        ASSERT_TRUE(write("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('before the crash')"));
    }

    void TearDown() override {
        supervisor_.reset();
        // Readable again, so that the handle's stop and the removal can do their work.
        chmod((root_.path() / "data" / "postgresql.conf").c_str(), 0600);
    }

    void supervise(SupervisorOptions options) {
        supervisor_ = std::make_unique<PostgresSupervisor>(
            *postgres_, std::vector{*pool_}, status_, [this](const std::string& reason) { failure_.set_value(reason); },
            options);
    }

    // Every later start of the server fails: it cannot read its
    // configuration. The running server read it long ago.
    void break_restarts() { ASSERT_EQ(chmod((root_.path() / "data" / "postgresql.conf").c_str(), 0), 0); }

    pid_t kill_server() {
        auto pid = postgres_->server_pid();
        EXPECT_TRUE(pid);
        EXPECT_EQ(kill(*pid, SIGKILL), 0);
        return *pid;
    }

    orvel_backend::Result<void> write(std::string_view sql) {
        auto connection = TRY(pool_->acquire());
        return connection->execute_script(sql);
    }

    support::TempDir root_{"morvex-supervisor"};
    std::unique_ptr<EmbeddedPostgres> postgres_;
    std::optional<db::Pool> pool_;
    std::shared_ptr<db::DatabaseStatus> status_ = std::make_shared<db::DatabaseStatus>();
    std::promise<std::string> failure_;
    std::unique_ptr<PostgresSupervisor> supervisor_;
};

TEST_F(SupervisedServer, AKilledServerIsLoggedOnceRestartedAndThePoolReconnects) {
    support::LogCapture capture;
    supervise({});
    auto killed = kill_server();

    ASSERT_TRUE(eventually([&] { return capture.count(Level::Info, kServerRestartedMessage) == 1; }))
        << capture.dump();
    EXPECT_TRUE(status_->is_available());
    EXPECT_EQ(capture.count(Level::Error, ""), 1) << capture.dump();
    EXPECT_EQ(capture.count(Level::Error, kServerExitedMessage), 1) << capture.dump();
    auto restarted = postgres_->server_pid();
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, killed);

    // The committed row survived (crash recovery ran), and the pool, whose
    // idle connections all died with the old server, serves writes again.
    auto written = write("INSERT INTO notes VALUES ('after the crash')");
    ASSERT_TRUE(written) << written.error().message();
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto count = (*connection)->query_one("SELECT count(*) FROM notes");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->int64(0).value_or(-1), 2);
}

TEST_F(SupervisedServer, ASecondCrashIsWatchedAndRecoveredToo) {
    support::LogCapture capture;
    supervise({});
    for (int crash = 1; crash <= 2; ++crash) {
        kill_server();
        ASSERT_TRUE(eventually([&] { return capture.count(Level::Info, kServerRestartedMessage) == crash; }))
            << capture.dump();
    }
    EXPECT_EQ(capture.count(Level::Error, kServerExitedMessage), 2) << capture.dump();
    EXPECT_TRUE(write("INSERT INTO notes VALUES ('after two crashes')"));
}

TEST_F(SupervisedServer, AnOrderlyStopAfterTheSupervisorEndsIsNoCrash) {
    support::LogCapture capture;
    supervise({});
    supervisor_.reset();
    auto pid = postgres_->server_pid();
    ASSERT_TRUE(postgres_->stop());
    // Had the supervisor still watched, the exit would now be on its way to a restart.
    ASSERT_TRUE(eventually([&] { return inspect_pid_file_process(*pid, "/") == PidFileProcess::Gone; }));
    EXPECT_FALSE(postgres_->server_pid());
    EXPECT_EQ(capture.count(Level::Error, ""), 0) << capture.dump();
    EXPECT_TRUE(status_->is_available());
}

TEST_F(SupervisedServer, RestartsThatKeepFailingEndInOneReportedFailure) {
    support::LogCapture capture;
    supervise({.restart_attempts = 3, .first_delay = 10ms, .max_delay = 20ms});
    break_restarts();
    kill_server();

    auto reported = failure_.get_future();
    ASSERT_EQ(reported.wait_for(120s), std::future_status::ready) << capture.dump();
    auto reason = reported.get();
    EXPECT_NE(reason.find("PostgreSQL did not start"), std::string::npos) << reason;
    EXPECT_EQ(status_->state(), db::DatabaseStatus::State::Failed);
    EXPECT_EQ(status_->failure(), reason);
    EXPECT_EQ(capture.count(Level::Warn, "Restarting PostgreSQL failed"), 3) << capture.dump();
    EXPECT_EQ(capture.count(Level::Error, kServerExitedMessage), 1) << capture.dump();
    EXPECT_EQ(capture.count(Level::Error, kRestartGaveUpMessage), 1) << capture.dump();
    EXPECT_EQ(capture.count(Level::Error, ""), 2) << capture.dump();

    // While the server is away, a failed call becomes the plain 503.
    auto refused = write("INSERT INTO notes VALUES ('lost')");
    ASSERT_FALSE(refused);
    auto explained = status_->explain(refused.error());
    EXPECT_EQ(explained.kind(), orvel_backend::error::ErrorKind::ServiceUnavailable);
    EXPECT_EQ(explained.message(), db::kRestartFailedMessage);
}

}  // namespace
