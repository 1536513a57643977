#include "db/pool.hpp"

#include <gtest/gtest.h>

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
        return connection->query_one("SELECT pg_backend_pid()")->int64(0).value();
    }
    static std::int64_t backend_pid(PooledConnection&& connection) { return backend_pid(connection); }

    // Waits until the condition holds; the test's own time-out ends a hang.
    template <class Condition>
    static void wait_for(Condition condition) {
        while (!condition()) std::this_thread::sleep_for(1ms);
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

TEST_F(PoolTest, NeverOpensMoreThanTheLimitAndTimesOut) {
    auto pool = open_pool({.max_connections = 2, .acquire_timeout = 100ms});
    auto first = pool.acquire();
    auto second = pool.acquire();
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
    std::optional<PooledConnection> held(*pool.acquire());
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

TEST_F(PoolTest, ADeadConnectionIsReplacedBeforeItIsHandedOut) {
    auto pool = open_pool({.max_connections = 1});
    auto first = backend_pid(*pool.acquire());

    auto admin = Connection::connect(*url_);
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->execute("SELECT pg_terminate_backend($1::int)", static_cast<long long>(first)));
    wait_for([&] {
        return admin
                   ->query_one("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int",
                               static_cast<long long>(first))
                   ->int64(0)
                   .value() == 0;
    });

    auto replaced = pool.acquire();
    ASSERT_TRUE(replaced) << replaced.error().fmt();
    EXPECT_NE(backend_pid(*replaced), first);
    EXPECT_EQ(pool.size(), 1u);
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

class TxTest : public PoolTest {
protected:
    void SetUp() override {
        pool_.emplace(open_pool({}));
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        connection_.emplace(std::move(*connection));
        ASSERT_TRUE(db().execute_script("CREATE TABLE IF NOT EXISTS tx_rows (id INT); TRUNCATE tx_rows"));
    }

    Connection& db() { return **connection_; }
    std::int64_t row_count() { return db().query_one("SELECT count(*) FROM tx_rows")->int64(0).value(); }

    std::optional<Pool> pool_;
    std::optional<PooledConnection> connection_;
};

TEST_F(TxTest, CommitKeepsTheWork) {
    auto tx = Tx::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->connection().execute("INSERT INTO tx_rows VALUES ($1)", 1));
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(db().transaction_status(), TransactionStatus::Idle);
}

TEST_F(TxTest, DestructionWithoutCommitRollsBack) {
    {
        auto tx = Tx::begin(db());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db().execute("INSERT INTO tx_rows VALUES ($1)", 1));
        auto moved = std::move(*tx);  // the moved-from handle must not end the transaction
    }
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(db().transaction_status(), TransactionStatus::Idle);
}

TEST_F(TxTest, CommitAfterAFailedStatementReportsTheRollback) {
    auto tx = Tx::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute("INSERT INTO tx_rows VALUES ($1)", 1));
    EXPECT_FALSE(db().execute("SELECT 1/0"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().kind(), ErrorKind::Database);
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(db().transaction_status(), TransactionStatus::Idle);
}

TEST_F(TxTest, ATransactionCannotBeginInsideAnother) {
    auto outer = Tx::begin(db());
    ASSERT_TRUE(outer);
    auto inner = Tx::begin(db());
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().message(), "a transaction is already open on this connection");
    EXPECT_EQ(db().transaction_status(), TransactionStatus::InTransaction);
}

}  // namespace
