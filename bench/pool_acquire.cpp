// The cost of borrowing a pooled connection for one short statement, with the
// liveness round trip skipped for a connection returned moments ago (the
// default) and with it made on every acquire. Prints the time per operation
// and the ratio (goal: the skip saves about one round trip, so the default
// takes well under the checked time); asserts nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/pool.hpp"
#include "support/test_cluster.hpp"

namespace {

using namespace orvel_backend;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOperations = 20'000;

void fail(const std::string& what) {
    std::fprintf(stderr, "pool_acquire: %s\n", what.c_str());
    std::exit(1);
}

// Microseconds per acquire, statement and return.
double time_per_operation(const std::string& url, db::PoolOptions options) {
    auto pool = db::Pool::connect(url, options);
    if (!pool) fail("connect: " + pool.error().fmt());
    auto start = Clock::now();
    for (int index = 0; index < kOperations; ++index) {
        auto connection = pool->acquire();
        if (!connection) fail("acquire: " + connection.error().fmt());
        if (auto ran = (*connection)->execute("SELECT $1::int", index); !ran)
            fail("select: " + ran.error().fmt());
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kOperations;
}

}  // namespace

int main() {
    auto url = support::fresh_database_url("bench_pool");
    double skipped = time_per_operation(url, {});
    double checked = time_per_operation(url, {.recent_use_window = 0ms});
    std::printf("acquire + SELECT, recently used connection trusted: %.1f us\n", skipped);
    std::printf("acquire + SELECT, checked with SELECT 1 every time: %.1f us\n", checked);
    std::printf("ratio: %.2f\n", skipped / checked);
    return 0;
}
