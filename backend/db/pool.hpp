#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "db/connection.hpp"

namespace orvel_backend::db {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
    bool test_before_acquire = true;
};

class Pool;

// A connection borrowed from the pool; it goes back when the handle is destroyed.
class PooledConnection {
public:
    PooledConnection(std::shared_ptr<struct PoolShared> pool, Connection connection);
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection* operator->() { return &*connection_; }
    Connection& operator*() { return *connection_; }

private:
    std::shared_ptr<struct PoolShared> pool_;
    std::optional<Connection> connection_;
};

// Hands out connections per operation. Copies share one pool. Waiting callers
// are served in arrival order.
class Pool {
public:
    // Opens the pool and checks that one connection can be made.
    static Result<Pool> connect(std::string url, PoolOptions options = {});

    Result<PooledConnection> acquire() const;
    const std::string& url() const;

    // Connections open now (lent out or idle), idle ones, and callers waiting
    // in acquire(): for diagnostics and tests.
    std::size_t size() const;
    std::size_t idle_count() const;
    std::size_t waiting_count() const;

private:
    explicit Pool(std::shared_ptr<struct PoolShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<struct PoolShared> shared_;
};

// A transaction on a borrowed connection: commit() ends it, and destruction
// without commit rolls it back.
class Tx {
public:
    static Result<Tx> begin(Connection& connection);
    Tx(Tx&&) noexcept;
    Tx& operator=(Tx&&) = delete;
    ~Tx();

    Connection& connection() { return *connection_; }
    Result<void> commit();

private:
    explicit Tx(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
    bool is_open_ = true;
};

}  // namespace orvel_backend::db
