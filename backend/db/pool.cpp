#include "db/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/log.hpp"

namespace orvel_backend::db {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::db";
constexpr std::string_view kTimedOutMessage = "pool timed out while waiting for an open connection";

using Clock = std::chrono::steady_clock;

struct IdleConnection {
    Connection connection;
    Clock::time_point idle_since;
};

// A number per thread that, unlike std::thread::id, no later thread reuses:
// a connection may outlive the thread that acquired it.
std::uint64_t this_thread_serial() {
    static std::atomic<std::uint64_t> next_serial{1};
    thread_local const std::uint64_t serial = next_serial.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

}  // namespace

// The state that the pool's copies and its lent connections share. `open`
// counts every connection that exists or is being opened, lent out or idle,
// so that the limit holds while a connection is being made.
struct PoolShared {
    std::string url;
    PoolOptions options;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<IdleConnection> idle;  // most recently returned at the back
    std::size_t open = 0;
    // Tickets of the callers waiting in acquire(), in arrival order; only the
    // front one may take a connection, which keeps waiters first come, first
    // served.
    std::deque<std::uint64_t> waiting;
    std::uint64_t next_ticket = 0;
    // Lent connections per acquiring thread's serial; threads holding none
    // have no entry.
    std::unordered_map<std::uint64_t, std::size_t> held;

    bool has_expired(const Connection& connection, Clock::time_point now) const {
        return now - connection.created_at() >= options.max_lifetime;
    }

    // Moves idle connections past their idle or lifetime limit into `closing`,
    // so that they are closed after the lock is released.
    void prune_idle(Clock::time_point now, std::vector<Connection>& closing) {
        auto is_stale = [&](const IdleConnection& entry) {
            return now - entry.idle_since >= options.idle_timeout || has_expired(entry.connection, now);
        };
        for (auto it = idle.begin(); it != idle.end();) {
            if (is_stale(*it)) {
                closing.push_back(std::move(it->connection));
                it = idle.erase(it);
                --open;
            } else {
                ++it;
            }
        }
    }

    void forget_ticket(std::uint64_t ticket) {
        waiting.erase(std::find(waiting.begin(), waiting.end(), ticket));
    }

    void release_holder(std::uint64_t holder) {
        auto entry = held.find(holder);
        if (entry != held.end() && --entry->second == 0) held.erase(entry);
    }
};

namespace {

// A new session with the pool's settings.
Result<Connection> open_connection(const std::string& url, const PoolOptions& options) {
    auto connection = TRY(Connection::connect(url));
    // Set on the session rather than per statement, so it holds for every
    // statement the connection runs; the value is the program's own number.
    if (options.statement_timeout.count() > 0)
        TRY(connection.execute_script(
            fmt::format("SET statement_timeout = {}", options.statement_timeout.count())));
    return connection;
}

// Opens a connection for a slot already counted in `open`; gives the slot back
// when the connection cannot be made.
Result<Connection> open_in_slot(PoolShared& shared) {
    auto connection = open_connection(shared.url, shared.options);
    if (!connection) {
        std::lock_guard lock(shared.mutex);
        --shared.open;
        shared.changed.notify_all();
    }
    return connection;
}

// Waits for the caller's turn and a free slot. Gives an idle connection, or
// nothing when a new slot was counted for the caller to fill.
Result<std::optional<IdleConnection>> wait_for_slot(PoolShared& shared) {
    std::vector<Connection> closing;  // closed once the lock is released
    std::unique_lock lock(shared.mutex);
    auto ticket = shared.next_ticket++;
    shared.waiting.push_back(ticket);
    auto deadline = Clock::now() + shared.options.acquire_timeout;
    while (true) {
        if (shared.waiting.front() == ticket) {
            shared.prune_idle(Clock::now(), closing);
            bool has_idle = !shared.idle.empty();
            if (has_idle || shared.open < shared.options.max_connections) {
                std::optional<IdleConnection> taken;
                if (has_idle) {
                    taken = std::move(shared.idle.back());
                    shared.idle.pop_back();
                } else {
                    ++shared.open;
                }
                shared.waiting.pop_front();
                shared.changed.notify_all();
                return taken;
            }
        }
        if (shared.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline) {
            shared.forget_ticket(ticket);
            shared.changed.notify_all();
            return std::unexpected(AppError::database({std::string(kTimedOutMessage), ""}));
        }
    }
}

// Whether an idle connection may be handed out, and why not. One returned
// moments ago whose socket is quiet is trusted without a round trip (see
// PoolOptions); a broken one is dropped without one.
Result<void> check_idle(IdleConnection& entry, const PoolOptions& options) {
    if (!options.test_before_acquire) return {};
    if (!entry.connection.is_healthy())
        return std::unexpected(AppError::database({"the connection is broken", ""}));
    bool is_recently_used = Clock::now() - entry.idle_since < options.recent_use_window;
    if (is_recently_used && entry.connection.is_quiet()) return {};
    return entry.connection.ping();
}

}  // namespace

PooledConnection::PooledConnection(std::shared_ptr<PoolShared> pool, Connection connection,
                                   std::uint64_t holder)
    : pool_(std::move(pool)), connection_(std::move(connection)), holder_(holder) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), holder_(other.holder_) {
    other.connection_.reset();
}

PooledConnection::~PooledConnection() {
    if (!pool_ || !connection_) return;
    auto now = Clock::now();
    std::vector<Connection> closing;
    {
        std::lock_guard lock(pool_->mutex);
        // A connection still inside a transaction, or broken, would hand its
        // state to the next borrower: it is closed instead.
        bool is_reusable = connection_->transaction_status() == TransactionStatus::Idle &&
                           !pool_->has_expired(*connection_, now);
        if (is_reusable) {
            pool_->idle.push_back({std::move(*connection_), now});
        } else {
            closing.push_back(std::move(*connection_));
            --pool_->open;
        }
        pool_->release_holder(holder_);
        pool_->prune_idle(now, closing);
        pool_->changed.notify_all();
    }
    connection_.reset();
}

Result<Pool> Pool::connect(std::string url, PoolOptions options) {
    auto shared = std::make_shared<PoolShared>();
    shared->url = std::move(url);
    shared->options = options;
    // A pool that may hold no connection could never serve anyone.
    shared->options.max_connections = std::max<std::size_t>(options.max_connections, 1);
    auto first = TRY(open_connection(shared->url, shared->options));
    shared->idle.push_back({std::move(first), Clock::now()});
    shared->open = 1;
    return Pool(std::move(shared));
}

const std::string& Pool::url() const {
    return shared_->url;
}

std::size_t Pool::size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

std::size_t Pool::waiting_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waiting.size();
}

std::size_t Pool::held_by_this_thread() const {
    std::lock_guard lock(shared_->mutex);
    auto entry = shared_->held.find(this_thread_serial());
    return entry == shared_->held.end() ? 0 : entry->second;
}

void Pool::discard_idle() const {
    std::vector<Connection> closing;  // closed once the lock is released
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& entry : shared_->idle) closing.push_back(std::move(entry.connection));
        shared_->open -= shared_->idle.size();
        shared_->idle.clear();
        shared_->changed.notify_all();
    }
}

Result<PooledConnection> Pool::acquire() const {
    assert(held_by_this_thread() == 0 &&
           "a thread that holds a pooled connection asked the same pool for another; pass the held one down");
    auto taken = TRY(wait_for_slot(*shared_));
    std::optional<Connection> connection;
    if (taken) {
        if (auto usable = check_idle(*taken, shared_->options); usable)
            connection = std::move(taken->connection);
        else
            log::debug(kLogTarget, "Replacing a pooled connection that failed its check: {}",
                       usable.error().message());
        taken.reset();
    }
    if (!connection) connection = TRY(open_in_slot(*shared_));
    auto holder = this_thread_serial();
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->held[holder];
    }
    return PooledConnection(shared_, std::move(*connection), holder);
}

Result<Tx> Pool::transaction() const {
    auto connection = TRY(acquire());
    // A connection is handed out only outside a transaction (one returned
    // inside one is closed), so this BEGIN starts a fresh block.
    TRY(connection->execute_script("BEGIN"));
    return Tx(std::move(connection));
}

Tx::Tx(Tx&& other) noexcept
    : connection_(std::move(other.connection_)), is_open_(std::exchange(other.is_open_, false)) {}

// The connection goes back to the pool after the rollback, when the member
// is destroyed; one the rollback could not bring back outside a transaction
// is closed there instead.
Tx::~Tx() {
    if (!is_open_) return;
    if (auto rolled_back = connection_->execute_script("ROLLBACK"); !rolled_back)
        log::debug(kLogTarget, "Rollback failed: {}", rolled_back.error().message());
}

Result<void> Tx::commit() {
    is_open_ = false;
    // The server answers COMMIT in an aborted transaction with a rollback and
    // no error; the caller must not believe its work was kept.
    if (connection_->transaction_status() == TransactionStatus::Failed) {
        // The error below is what the caller needs; a failed rollback only
        // means the session is gone, and the pool drops such a connection.
        if (auto rolled_back = connection_->execute_script("ROLLBACK"); !rolled_back)
            log::debug(kLogTarget, "Rollback failed: {}", rolled_back.error().message());
        return std::unexpected(AppError::database(
            {"the transaction was aborted by an earlier error and has been rolled back", ""}));
    }
    return connection_->execute_script("COMMIT");
}

}  // namespace orvel_backend::db
