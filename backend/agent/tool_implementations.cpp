#include "agent/tool_implementations.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace orvel_backend::agent::tool_implementations {
namespace {

struct Table {
    std::shared_mutex mutex;
    std::map<std::string, Executor, std::less<>> executors;
    std::map<std::string, StashSummary, std::less<>> stash_summaries;
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

void provide(std::string name, Executor executor) {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    t.executors.insert_or_assign(std::move(name), std::move(executor));
}

std::optional<Executor> find(std::string_view name) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.executors.find(name);
    if (it == t.executors.end()) return std::nullopt;
    return it->second;
}

void provide_stash_summary(std::string name, StashSummary summary) {
    auto& t = table();
    std::unique_lock lock(t.mutex);
    t.stash_summaries.insert_or_assign(std::move(name), std::move(summary));
}

std::optional<StashSummary> find_stash_summary(std::string_view name) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.stash_summaries.find(name);
    if (it == t.stash_summaries.end()) return std::nullopt;
    return it->second;
}

}  // namespace orvel_backend::agent::tool_implementations
