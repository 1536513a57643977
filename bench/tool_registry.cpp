// What a turn pays for its tool set before the first model call: building the
// full built-in registry, cutting it down to an enabled list, and listing its
// definitions sorted by name; and what a preset list or catalogue request
// pays for the sorted catalogue. Prints the mean time of each; asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/registry.hpp"

namespace {

using namespace orvel_backend::agent;
using Clock = std::chrono::steady_clock;

template <class Work>
void measure(const char* label, int rounds, Work&& work) {
    std::size_t sink = 0;
    auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) sink += work();
    auto micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
    std::printf("%-40s %10.1f us  (%zu)\n", label, micros, sink / static_cast<std::size_t>(rounds));
}

}  // namespace

int main() {
    constexpr int kRounds = 2000;
    const std::vector<std::string> enabled = {"list_rows", "get_row", "web_search", "read_file",
                                              "write_file"};
    measure("full registry (121 tools)", kRounds,
            [] { return registry::build_registry(std::nullopt, true).size(); });
    measure("filtered registry (5 + 5 tools)", kRounds,
            [&] { return registry::build_registry(enabled, true).size(); });
    measure("full registry + sorted definitions", kRounds,
            [] { return registry::build_registry(std::nullopt, true).definitions().size(); });
    measure("sorted catalogue", kRounds, [] { return registry::tool_catalogue(true).size(); });
    measure("catalogue pairs", kRounds, [] { return registry::catalogue_pairs(true).size(); });
    return 0;
}
