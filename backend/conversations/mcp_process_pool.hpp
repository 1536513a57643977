#pragma once

// Server processes of MCP servers shared between conversations. Each pooled
// process records the conversations using it and when it was last used, so
// that one nobody uses can be let go. The MCP client fills the pool; a
// deleted or archived conversation is released from it here.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/uuid.hpp"

namespace orvel_backend::services::mcp_process_pool {

using Clock = std::chrono::steady_clock;

// What this side of the pool keeps per server process.
struct PoolEntry {
    std::mutex mutex;
    std::set<Uuid> sessions;
    Clock::time_point last_used = Clock::now();
};

class McpProcessPool {
public:
    // The entry under `key`, made on first use, with the session recorded.
    void attach(const std::string& key, const Uuid& session_id);
    std::shared_ptr<PoolEntry> find(const std::string& key) const;
    void remove(const std::string& key);
    std::vector<std::string> keys_using(const Uuid& session_id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<PoolEntry>> entries_;
};

// The process-wide pool.
McpProcessPool& shared_pool();

// Removes the conversation from every entry that holds it and marks those
// entries used now; other entries are not touched. The keys are collected
// first and each entry is locked alone, so an entry dropped meanwhile is
// simply skipped. Never fails.
void release_session(McpProcessPool& pool, const Uuid& session_id);

}  // namespace orvel_backend::services::mcp_process_pool
