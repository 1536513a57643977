#include "conversations/mcp_process_pool.hpp"

namespace orvel_backend::services::mcp_process_pool {

void McpProcessPool::attach(const std::string& key, const Uuid& session_id) {
    std::shared_ptr<PoolEntry> entry;
    {
        std::lock_guard lock(mutex_);
        auto& slot = entries_[key];
        if (!slot) slot = std::make_shared<PoolEntry>();
        entry = slot;
    }
    std::lock_guard lock(entry->mutex);
    entry->sessions.insert(session_id);
    entry->last_used = Clock::now();
}

std::shared_ptr<PoolEntry> McpProcessPool::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second;
}

void McpProcessPool::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

std::vector<std::string> McpProcessPool::keys_using(const Uuid& session_id) const {
    std::vector<std::pair<std::string, std::shared_ptr<PoolEntry>>> entries;
    {
        std::lock_guard lock(mutex_);
        entries.assign(entries_.begin(), entries_.end());
    }
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries) {
        std::lock_guard lock(entry->mutex);
        if (entry->sessions.contains(session_id)) keys.push_back(key);
    }
    return keys;
}

McpProcessPool& shared_pool() {
    static McpProcessPool pool;
    return pool;
}

void release_session(McpProcessPool& pool, const Uuid& session_id) {
    for (const auto& key : pool.keys_using(session_id)) {
        auto entry = pool.find(key);
        if (!entry) continue;
        std::lock_guard lock(entry->mutex);
        entry->sessions.erase(session_id);
        entry->last_used = Clock::now();
    }
}

}  // namespace orvel_backend::services::mcp_process_pool
