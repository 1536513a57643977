// Time from process start to "Migrations complete": a first start (install,
// initdb, all migrations) and a later start on the same data root.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double start_once(const support::TempDir& root, unsigned short pg_port) {
    auto started = Clock::now();
    support::ChildProcess process(MORVEX_EXECUTABLE, {},
                                  {{"ORVEL_HOME", root.path().string()},
                                   {"MORVEX_LOG_DIR", (root.path() / "logs").string()},
                                   {"ORVEL_PG_PORT", std::to_string(pg_port)},
                                   {"ORVEL_SERVER_PORT", "0"},
                                   {"NO_COLOR", "1"},
                                   {"DISPLAY", std::nullopt}},
                                  root.path());
    if (!process.wait_for_output("Migrations complete", std::chrono::seconds(120))) {
        std::fprintf(stderr, "start-up did not complete:\n%s\n%s\n", process.output().c_str(),
                     process.errors().c_str());
        return -1;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    process.send_signal(SIGINT);
    process.wait(std::chrono::seconds(60));
    return seconds;
}

}  // namespace

int main() {
    support::TempDir root("morvex-bench");
    unsigned short pg_port = support::free_port();
    double first = start_once(root, pg_port);
    double later = start_once(root, pg_port);
    double again = start_once(root, pg_port);
    std::printf("first start to \"Migrations complete\": %.3f s\n", first);
    std::printf("later start to \"Migrations complete\": %.3f s, %.3f s (goal: under 1.5 s)\n", later, again);
    return first < 0 || later < 0 ? 1 : 0;
}
