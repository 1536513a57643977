#pragma once

// Local model providers on the wire: the stored connection as the interface
// sees it (never its key) and the bodies of /api/llm/local-providers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// One row of user_local_providers without its sealed key: `key_hint` stands
// in for the key wherever the provider is shown.
struct LocalProvider {
    Uuid id;
    Uuid user_id;
    std::string name;
    std::string kind;
    std::string base_url;
    std::string model;
    std::string key_hint;
    std::chrono::sys_time<std::chrono::microseconds> created_at{};
    std::chrono::sys_time<std::chrono::microseconds> updated_at{};
};
MORVEX_RECORD(LocalProvider);

// The provider with its key opened, for building a client. Never written as
// JSON and never logged.
struct LocalProviderWithSecret {
    Uuid id;
    Uuid user_id;
    std::string name;
    std::string kind;
    std::string base_url;
    std::string model;
    std::optional<std::string> api_key;
};

// Whether the user's model calls go to a local server, and to which one.
struct LocalSelection {
    bool use_local = false;
    std::optional<Uuid> active_local_provider_id;
};

struct LocalProviderList {
    std::vector<LocalProvider> providers;  // most recently changed first
    bool use_local = false;
    std::optional<Uuid> active_local_provider_id;
};
MORVEX_RECORD(LocalProviderList);

struct CreateLocalProviderRequest {
    std::string name;
    std::string kind;
    std::string base_url;
    std::string model;
    std::optional<std::string> api_key;  // absent, null and "" all mean no key
};
MORVEX_RECORD(CreateLocalProviderRequest);

// Fields left out (or null) keep their stored values. `api_key` keeps three
// states apart: absent keeps the key, null removes it, a string replaces it
// ("" removes it too).
struct UpdateLocalProviderRequest {
    std::optional<std::string> name;
    std::optional<std::string> kind;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::optional<std::string>> api_key;
};
MORVEX_RECORD(UpdateLocalProviderRequest);

struct SetActiveLocalProviderRequest {
    std::optional<Uuid> id;  // absent or null: no active provider
};
MORVEX_RECORD(SetActiveLocalProviderRequest);

struct SetUseLocalRequest {
    bool enabled = false;
};
MORVEX_RECORD(SetUseLocalRequest);

}  // namespace orvel_backend::models
