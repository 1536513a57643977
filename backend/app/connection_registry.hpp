#pragma once

// The database connections a request can be served from. Start-up registers
// the main database as "default"; the connection and tenant layers pick one
// per request from its headers.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/auth_user.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "app/system_responses.hpp"

namespace orvel_backend {

struct ConnectionEntry {
    std::string name;   // the key in the registry, sent in "x-orvel-connection"
    std::string label;  // shown to the user
    db::Pool pool;
    std::optional<Uuid> org_user_id;
    std::optional<auth::OrgRole> org_role;
};

// The connection chosen for one request, attached by the header layers.
struct ResolvedConnection {
    std::string name;
    db::Pool pool;
    std::optional<Uuid> org_user_id;
    std::optional<auth::OrgRole> org_role;

    static ResolvedConnection from(const ConnectionEntry& entry);
};

// The tenant named by "x-orvel-tenant", attached beside its connection.
struct TenantContext {
    std::string tenant;
    Uuid org_user_id;  // nil when the tenant's entry names none
};

class ConnectionRegistry {
public:
    explicit ConnectionRegistry(std::string default_name) : default_name_(std::move(default_name)) {}

    // Only while start-up sets the registry up: the last registration of a
    // name wins.
    void register_connection(ConnectionEntry entry);
    // Tenants may be added while requests run.
    void register_tenant(std::string tenant, ConnectionEntry entry);

    const std::string& default_name() const { return default_name_; }
    // The default connection's pool, when one is registered under its name.
    std::optional<db::Pool> get() const;
    const ConnectionEntry* find(std::string_view name) const;
    std::optional<ConnectionEntry> lookup_tenant(const std::string& tenant) const;
    // Names and labels sorted by name in byte order.
    std::vector<models::ConnectionSummary> list() const;

private:
    std::string default_name_;
    std::map<std::string, ConnectionEntry, std::less<>> connections_;
    mutable std::shared_mutex tenants_mutex_;
    std::unordered_map<std::string, ConnectionEntry> tenants_;
};

}  // namespace orvel_backend
