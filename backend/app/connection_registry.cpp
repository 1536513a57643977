#include "app/connection_registry.hpp"

#include <mutex>

namespace orvel_backend {

ResolvedConnection ResolvedConnection::from(const ConnectionEntry& entry) {
    return {entry.name, entry.pool, entry.org_user_id, entry.org_role};
}

void ConnectionRegistry::register_connection(ConnectionEntry entry) {
    auto name = entry.name;
    connections_.insert_or_assign(std::move(name), std::move(entry));
}

void ConnectionRegistry::register_tenant(std::string tenant, ConnectionEntry entry) {
    std::unique_lock lock(tenants_mutex_);
    tenants_.insert_or_assign(std::move(tenant), std::move(entry));
}

std::optional<db::Pool> ConnectionRegistry::get() const {
    auto* entry = find(default_name_);
    if (!entry) return std::nullopt;
    return entry->pool;
}

const ConnectionEntry* ConnectionRegistry::find(std::string_view name) const {
    auto found = connections_.find(name);
    return found == connections_.end() ? nullptr : &found->second;
}

std::optional<ConnectionEntry> ConnectionRegistry::lookup_tenant(const std::string& tenant) const {
    std::shared_lock lock(tenants_mutex_);
    auto found = tenants_.find(tenant);
    if (found == tenants_.end()) return std::nullopt;
    return found->second;
}

std::vector<models::ConnectionSummary> ConnectionRegistry::list() const {
    std::vector<models::ConnectionSummary> summaries;
    for (const auto& [name, entry] : connections_) summaries.push_back({name, entry.label});
    return summaries;
}

}  // namespace orvel_backend
