#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.hpp"

namespace orvel_backend::db {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    // Whether a connection taken from the idle set is checked with a round
    // trip ("SELECT 1") before it is handed out.
    bool test_before_acquire = true;
    // A connection returned less than this long ago skips that round trip
    // when its socket is quiet: it answered moments ago. One the server has
    // spoken to meanwhile (a terminated backend and a stopping server send an
    // error before they close) still gets the round trip, and one libpq knows
    // broken is dropped without it. What the skip risks is a connection lost
    // without a word inside the window (a cut network); its next statement
    // then fails and the caller sees a database error, as it would for a loss
    // during the statement itself. Statements are not retried: the pool
    // cannot know whether a failed one took effect.
    std::chrono::milliseconds recent_use_window = std::chrono::seconds(5);
    // The server cancels any statement running longer than this; zero lets
    // statements run unbounded.
    std::chrono::milliseconds statement_timeout = std::chrono::seconds(30);
};

class Pool;

// A connection borrowed from the pool; it goes back when the handle is
// destroyed. It counts as held by the thread that acquired it until then,
// wherever it was moved.
class PooledConnection {
public:
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection* operator->() { return &*connection_; }
    Connection& operator*() { return *connection_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<struct PoolShared> pool, Connection connection, std::uint64_t holder);

    std::shared_ptr<struct PoolShared> pool_;
    std::optional<Connection> connection_;
    std::uint64_t holder_;  // the acquiring thread's serial
};

class Tx;

// Hands out connections per operation. Copies share one pool. Waiting callers
// are served in arrival order.
class Pool {
public:
    // Opens the pool and checks that one connection can be made.
    static Result<Pool> connect(std::string url, PoolOptions options = {});

    // One connection for one operation. A thread that already holds a
    // connection of this pool must do its SQL through that one: asking for a
    // second is how N concurrent callers exhaust the pool, each waiting for a
    // connection another holds. A debug build stops the program there.
    Result<PooledConnection> acquire() const;
    // A connection with a transaction begun on it; see Tx.
    Result<Tx> transaction() const;
    const std::string& url() const;

    // Connections of this pool that the calling thread holds now (lent as a
    // PooledConnection or inside a Tx).
    std::size_t held_by_this_thread() const;

    // Closes every idle connection, so that the next acquire() opens a fresh
    // one. For the embedded server's supervisor after a restart: sessions of
    // the server that died are gone, and none of them should be tried first.
    void discard_idle() const;

    // Connections open now (lent out or idle), idle ones, and callers waiting
    // in acquire(): for diagnostics and tests.
    std::size_t size() const;
    std::size_t idle_count() const;
    std::size_t waiting_count() const;

private:
    explicit Pool(std::shared_ptr<struct PoolShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<struct PoolShared> shared_;
};

// A transaction that owns its pooled connection: commit() ends it, and
// destruction without commit rolls it back; either way the connection goes
// back to the pool when the Tx is destroyed. After commit() the connection is
// still usable, outside any transaction, until then.
class Tx {
public:
    Tx(Tx&&) noexcept;
    Tx& operator=(Tx&&) = delete;
    ~Tx();

    Connection& connection() { return *connection_; }
    Connection* operator->() { return &*connection_; }
    Result<void> commit();

private:
    friend class Pool;
    explicit Tx(PooledConnection connection) : connection_(std::move(connection)) {}

    PooledConnection connection_;
    bool is_open_ = true;
};

}  // namespace orvel_backend::db
