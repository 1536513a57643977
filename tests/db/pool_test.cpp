#include "db/pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "support/test_cluster.hpp"

namespace {

using orvel_backend::error::ErrorKind;
using namespace orvel_backend::db;
using namespace std::chrono_literals;

class PoolTest : public testing::Test {
protected:
    static void SetUpTestSuite() { url_ = new std::string(support::fresh_database_url("pool")); }

    static Pool open_pool(PoolOptions options) {
        auto pool = Pool::connect(*url_, options);
        EXPECT_TRUE(pool) << pool.error().fmt();
        return std::move(*pool);
    }

    static std::int64_t backend_pid(PooledConnection& connection) {
        // value() throws, and so fails the test, when the connection is dead.
        return connection->query_one("SELECT pg_backend_pid()").value().int64(0).value();
    }
    static std::int64_t backend_pid(PooledConnection&& connection) { return backend_pid(connection); }

    // Waits until the condition holds; the test's own time-out ends a hang.
    template <class Condition>
    static void wait_for(Condition condition) {
        while (!condition()) std::this_thread::sleep_for(1ms);
    }

    // Takes a connection on a thread of its own, as a concurrent request
    // would: one thread holding two of a pool's connections is the fault the
    // pool refuses.
    static orvel_backend::Result<PooledConnection> acquire_elsewhere(const Pool& pool) {
        return std::async(std::launch::async, [&] { return pool.acquire(); }).get();
    }

    // Ends a backend from another session and waits until it is gone.
    static void terminate_backend(std::int64_t pid) {
        auto admin = Connection::connect(*url_);
        ASSERT_TRUE(admin);
        ASSERT_TRUE(admin->execute("SELECT pg_terminate_backend($1::int)", static_cast<long long>(pid)));
        wait_for([&] {
            return admin
                       ->query_one("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int",
                                   static_cast<long long>(pid))
                       ->int64(0)
                       .value() == 0;
        });
    }

    // The last statement the backend ran, as the server reports it.
    static std::string last_statement(std::int64_t pid) {
        auto admin = Connection::connect(*url_);
        EXPECT_TRUE(admin);
        auto row = admin->query_one("SELECT query FROM pg_stat_activity WHERE pid = $1::int",
                                    static_cast<long long>(pid));
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? row->text(0).value() : "";
    }

    static inline std::string* url_ = nullptr;
};

TEST_F(PoolTest, ConnectKeepsOneIdleConnection) {
    auto pool = open_pool({});
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.idle_count(), 1u);
    EXPECT_EQ(pool.url(), *url_);

    auto failed = Pool::connect(*url_ + "_missing");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Database);
}

TEST_F(PoolTest, AReturnedConnectionIsReused) {
    auto pool = open_pool({});
    std::int64_t first = 0;
    {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection) << connection.error().fmt();
        first = backend_pid(*connection);
    }
    auto again = pool.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(backend_pid(*again), first);
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(PoolTest, DiscardingIdleConnectionsFreesTheirSlotsButNotLentOnes) {
    auto pool = open_pool({});
    auto lent = pool.acquire();
    ASSERT_TRUE(lent);
    std::int64_t idle_pid = backend_pid(acquire_elsewhere(pool).value());
    ASSERT_EQ(pool.size(), 2u);
    ASSERT_EQ(pool.idle_count(), 1u);

    pool.discard_idle();
    EXPECT_EQ(pool.idle_count(), 0u);
    EXPECT_EQ(pool.size(), 1u);
    // The next caller gets a session opened afresh.
    auto fresh = acquire_elsewhere(pool);
    ASSERT_TRUE(fresh) << fresh.error().fmt();
    EXPECT_NE(backend_pid(*fresh), idle_pid);
    EXPECT_EQ(pool.size(), 2u);
}

TEST_F(PoolTest, NeverOpensMoreThanTheLimitAndTimesOut) {
    auto pool = open_pool({.max_connections = 2, .acquire_timeout = 100ms});
    auto first = acquire_elsewhere(pool);
    auto second = acquire_elsewhere(pool);
    ASSERT_TRUE(first && second);
    EXPECT_NE(backend_pid(*first), backend_pid(*second));

    auto third = pool.acquire();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind(), ErrorKind::Database);
    EXPECT_EQ(third.error().message(), "pool timed out while waiting for an open connection");
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.waiting_count(), 0u);

    std::optional<PooledConnection> released(std::move(*second));
    released.reset();
    EXPECT_TRUE(pool.acquire());
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
    auto pool = open_pool({.max_connections = 1});
    std::optional<PooledConnection> held(*pool.acquire());

    std::mutex mutex;
    std::vector<int> served;
    std::vector<std::jthread> waiters;
    constexpr int kWaiters = 5;
    for (int index = 0; index < kWaiters; ++index) {
        waiters.emplace_back([&, index] {
            auto connection = pool.acquire();
            ASSERT_TRUE(connection) << connection.error().fmt();
            std::lock_guard lock(mutex);
            served.push_back(index);
        });
        wait_for([&] { return pool.waiting_count() == static_cast<std::size_t>(index + 1); });
    }
    held.reset();
    waiters.clear();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pool.size(), 1u);
}

TEST_F(PoolTest, AWaiterThatTimesOutDoesNotBlockTheOthers) {
    auto pool = open_pool({.max_connections = 1, .acquire_timeout = 200ms});
    std::optional<PooledConnection> held(*acquire_elsewhere(pool));
    auto timed_out = pool.acquire();
    ASSERT_FALSE(timed_out);
    held.reset();
    EXPECT_TRUE(pool.acquire());
}

TEST_F(PoolTest, AConnectionReturnedInsideATransactionIsClosed) {
    for (std::string_view script : {"BEGIN; CREATE TEMP TABLE leftover (id INT)", "BEGIN; SELECT 1/0"}) {
        auto pool = open_pool({.max_connections = 1});
        std::int64_t first = 0;
        {
            auto connection = pool.acquire();
            ASSERT_TRUE(connection);
            first = backend_pid(*connection);
            (void)(*connection)->execute_script(script);
            EXPECT_NE((*connection)->transaction_status(), TransactionStatus::Idle);
        }
        EXPECT_EQ(pool.size(), 0u) << script;
        auto next = pool.acquire();
        ASSERT_TRUE(next) << next.error().fmt();
        EXPECT_EQ((*next)->transaction_status(), TransactionStatus::Idle) << script;
        EXPECT_NE(backend_pid(*next), first) << script;
        EXPECT_TRUE((*next)->execute_script("CREATE TEMP TABLE leftover (id INT)")) << script;
    }
}

// Whether or not the check makes a round trip, a connection whose backend
// ended while it sat idle is never handed out.
TEST_F(PoolTest, ADeadConnectionIsReplacedBeforeItIsHandedOut) {
    for (auto window : {0ms, std::chrono::milliseconds(1h)}) {
        auto pool = open_pool({.max_connections = 1, .recent_use_window = window});
        auto first = backend_pid(*pool.acquire());
        terminate_backend(first);

        auto replaced = pool.acquire();
        ASSERT_TRUE(replaced) << replaced.error().fmt();
        EXPECT_NE(backend_pid(*replaced), first) << window.count();
        EXPECT_EQ(pool.size(), 1u);
    }
}

// The check's round trip is skipped for a connection returned moments ago:
// the server still shows the borrower's own last statement, not the check's.
TEST_F(PoolTest, ARecentlyReturnedConnectionIsHandedOutWithoutARoundTrip) {
    struct Case {
        const char* name;
        PoolOptions options;
        bool is_pinged;
    };
    for (const auto& [name, options, is_pinged] : std::initializer_list<Case>{
             {"returned just now", {}, false},
             {"idle past the window", {.recent_use_window = 0ms}, true},
             {"check turned off", {.test_before_acquire = false, .recent_use_window = 0ms}, false}}) {
        auto pool = open_pool(options);
        std::int64_t pid = 0;
        {
            auto connection = pool.acquire();
            ASSERT_TRUE(connection);
            pid = backend_pid(*connection);
            ASSERT_TRUE((*connection)->execute_script("SELECT 'borrower'"));
        }
        auto again = pool.acquire();
        ASSERT_TRUE(again);
        EXPECT_EQ(last_statement(pid), is_pinged ? "SELECT 1" : "SELECT 'borrower'") << name;
    }
}
TEST_F(PoolTest, ABrokenConnectionIsNotReturnedToThePool) {
    auto pool = open_pool({.max_connections = 1, .test_before_acquire = false});
    auto admin = Connection::connect(*url_);
    ASSERT_TRUE(admin);
    {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        auto pid = backend_pid(*connection);
        ASSERT_TRUE(admin->execute("SELECT pg_terminate_backend($1::int)", static_cast<long long>(pid)));
        wait_for([&] { return !(*connection)->execute_script("SELECT 1"); });
        EXPECT_FALSE((*connection)->is_healthy());
    }
    EXPECT_EQ(pool.size(), 0u);
    auto next = pool.acquire();
    ASSERT_TRUE(next);
    EXPECT_TRUE((*next)->ping());
}

TEST_F(PoolTest, IdleAndAgedConnectionsAreClosedInsteadOfHandedOut) {
    struct Case {
        const char* name;
        PoolOptions options;
        bool is_reused;
    };
    for (const auto& [name, options, is_reused] :
         std::initializer_list<Case>{{"defaults", {}, true},
                                     {"idle limit passed", {.idle_timeout = 0ms}, false},
                                     {"lifetime passed", {.max_lifetime = 0ms}, false}}) {
        auto pool = open_pool(options);
        auto first = backend_pid(*pool.acquire());
        auto second = backend_pid(*pool.acquire());
        EXPECT_EQ(first == second, is_reused) << name;
        EXPECT_LE(pool.size(), 1u) << name;
    }
}

TEST_F(PoolTest, StatementsRunLongerThanTheLimitAreCancelled) {
    auto pool = open_pool({.statement_timeout = 200ms});
    auto connection = pool.acquire();
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)->query_one("SHOW statement_timeout").value().text(0).value(), "200ms");

    auto slept = (*connection)->execute("SELECT pg_sleep(5)");
    ASSERT_FALSE(slept);
    ASSERT_NE(slept.error().db_error(), nullptr);
    EXPECT_EQ(slept.error().db_error()->sqlstate, "57014");  // query_canceled
    EXPECT_TRUE((*connection)->execute("SELECT pg_sleep(0.01)")) << "a short statement still runs";

    auto unbounded = open_pool({.statement_timeout = 0ms});
    EXPECT_EQ(unbounded.acquire().value()->query_one("SHOW statement_timeout").value().text(0).value(), "0");
}

// A connection counts as held by the thread that acquired it, for as long as
// it is lent, wherever the handle moved.
TEST_F(PoolTest, CountsTheConnectionsTheCallingThreadHolds) {
    auto pool = open_pool({});
    auto other_pool = open_pool({});
    EXPECT_EQ(pool.held_by_this_thread(), 0u);
    {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        EXPECT_EQ(pool.held_by_this_thread(), 1u);
        EXPECT_EQ(other_pool.held_by_this_thread(), 0u);
        EXPECT_EQ(std::async(std::launch::async, [&] { return pool.held_by_this_thread(); }).get(), 0u);

        // Handed to another thread, it stays the acquirer's until it is returned.
        std::optional<PooledConnection> moved(std::move(*connection));
        EXPECT_EQ(pool.held_by_this_thread(), 1u);
        std::jthread([&] {
            EXPECT_TRUE((*moved)->ping());
            EXPECT_EQ(pool.held_by_this_thread(), 0u);
            moved.reset();
        }).join();
        EXPECT_EQ(pool.held_by_this_thread(), 0u);
    }
    {
        auto tx = pool.transaction();
        ASSERT_TRUE(tx);
        EXPECT_EQ(pool.held_by_this_thread(), 1u);
        auto moved = std::move(*tx);
        EXPECT_EQ(pool.held_by_this_thread(), 1u);
    }
    EXPECT_EQ(pool.held_by_this_thread(), 0u);

    auto single = open_pool({.max_connections = 1, .acquire_timeout = 50ms});
    auto taken = acquire_elsewhere(single);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(single.acquire());
    EXPECT_EQ(single.held_by_this_thread(), 0u) << "a failed acquire holds nothing";
}

// Two connections of one pool in one thread is the pattern that lets N
// concurrent callers exhaust the pool; a debug build stops it at once.
TEST_F(PoolTest, ADebugBuildStopsAThreadAskingForASecondConnection) {
    // A forked child, not a re-run binary: a re-run would start a cluster of
    // its own, and that server, outliving the aborted child with the death
    // pipe inherited, would keep the parent waiting for ever.
    GTEST_FLAG_SET(death_test_style, "fast");
    auto pool = open_pool({});
    auto held = pool.acquire();
    ASSERT_TRUE(held);
    EXPECT_DEBUG_DEATH((void)pool.acquire(), "asked the same pool for another");
}

class TxTest : public PoolTest {
protected:
    void SetUp() override {
        pool_.emplace(open_pool({.max_connections = 1}));
        auto observer = Connection::connect(*url_);
        ASSERT_TRUE(observer);
        observer_.emplace(std::move(*observer));
        ASSERT_TRUE(
            observer_->execute_script("CREATE TABLE IF NOT EXISTS tx_rows (id INT); TRUNCATE tx_rows"));
    }

    // Counted from a session outside the pool, which sees only committed rows.
    std::int64_t row_count() {
        return observer_->query_one("SELECT count(*) FROM tx_rows").value().int64(0).value();
    }
    void expect_returned_to_the_pool() {
        EXPECT_EQ(pool_->held_by_this_thread(), 0u);
        EXPECT_EQ(pool_->idle_count(), 1u);
        auto next = pool_->acquire();
        ASSERT_TRUE(next) << next.error().fmt();
        EXPECT_EQ((*next)->transaction_status(), TransactionStatus::Idle);
    }

    std::optional<Pool> pool_;
    std::optional<Connection> observer_;
};

TEST_F(TxTest, CommitKeepsTheWorkAndTheConnectionGoesBack) {
    {
        auto tx = pool_->transaction();
        ASSERT_TRUE(tx) << tx.error().fmt();
        EXPECT_EQ(tx->connection().transaction_status(), TransactionStatus::InTransaction);
        ASSERT_TRUE((*tx)->execute("INSERT INTO tx_rows VALUES ($1)", 1));
        EXPECT_EQ(row_count(), 0);
        ASSERT_TRUE(tx->commit());
        EXPECT_EQ(row_count(), 1);
        EXPECT_EQ(tx->connection().transaction_status(), TransactionStatus::Idle);
        EXPECT_EQ(pool_->idle_count(), 0u) << "held until the Tx ends";
    }
    expect_returned_to_the_pool();
}

TEST_F(TxTest, DestructionWithoutCommitRollsBackAndTheConnectionGoesBack) {
    std::int64_t pid = 0;
    {
        auto tx = pool_->transaction();
        ASSERT_TRUE(tx);
        pid = (*tx)->query_one("SELECT pg_backend_pid()").value().int64(0).value();
        ASSERT_TRUE((*tx)->execute("INSERT INTO tx_rows VALUES ($1)", 1));
        auto moved = std::move(*tx);  // the moved-from handle must not end the transaction
        ASSERT_TRUE(moved->execute("INSERT INTO tx_rows VALUES ($1)", 2));
    }
    EXPECT_EQ(row_count(), 0);
    expect_returned_to_the_pool();
    EXPECT_EQ(backend_pid(*pool_->acquire()), pid) << "the rolled-back connection is reused";
}

TEST_F(TxTest, CommitAfterAFailedStatementReportsTheRollback) {
    {
        auto tx = pool_->transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE((*tx)->execute("INSERT INTO tx_rows VALUES ($1)", 1));
        EXPECT_FALSE((*tx)->execute("SELECT 1/0"));
        auto committed = tx->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().kind(), ErrorKind::Database);
        EXPECT_EQ(tx->connection().transaction_status(), TransactionStatus::Idle);
    }
    EXPECT_EQ(row_count(), 0);
    expect_returned_to_the_pool();
}

// A Tx whose connection broke cannot roll back; the connection is closed
// instead of going back, and the pool opens a fresh one.
TEST_F(TxTest, ATransactionWhoseConnectionDiedGivesUpItsSlot) {
    std::int64_t pid = 0;
    {
        auto tx = pool_->transaction();
        ASSERT_TRUE(tx);
        pid = (*tx)->query_one("SELECT pg_backend_pid()").value().int64(0).value();
        terminate_backend(pid);
        EXPECT_FALSE((*tx)->execute("INSERT INTO tx_rows VALUES ($1)", 1));
    }
    EXPECT_EQ(pool_->size(), 0u);
    auto next = pool_->transaction();
    ASSERT_TRUE(next) << next.error().fmt();
    EXPECT_NE((*next)->query_one("SELECT pg_backend_pid()").value().int64(0).value(), pid);
}

}  // namespace
