#pragma once

// Answers of the system routes: health, the caller's profile, connections.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orvel_backend::models {

struct HealthResponse {
    std::string status;    // "healthy" or "degraded"
    std::string database;  // "connected" or "disconnected"
    std::string version;
    std::string min_compatible_version;
    // Why the database is away, when the desktop knows (its server is
    // restarting, or could not be restarted); written only then.
    std::optional<std::string> detail;
};
MORVEX_RECORD(HealthResponse);

struct MeResponse {
    std::string user_id;
    std::optional<std::string> display_name;
};
MORVEX_RECORD(MeResponse);

struct ConnectionSummary {
    std::string id;
    std::string name;
};
MORVEX_RECORD(ConnectionSummary);

struct ConnectionsResponse {
    std::vector<ConnectionSummary> connections;
    std::string default_id;  // written as "default"
};
MORVEX_RECORD(ConnectionsResponse);

}  // namespace orvel_backend::models
