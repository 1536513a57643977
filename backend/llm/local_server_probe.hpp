#pragma once

// Which kind of model server answers at a base URL: an Ollama server, an LM
// Studio server, or some other OpenAI-compatible server. The local-provider
// store never calls this on its own; it serves an interface that wants to
// suggest the kind for a URL the user typed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvel_backend::services::local_server_probe {

struct ServerKind {
    std::string kind;                 // "ollama", "lmstudio" or "custom", as stored for a provider
    std::vector<std::string> models;  // the models the server lists, in its order
};

struct ProbeOptions {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(3);
    std::chrono::milliseconds read_timeout = std::chrono::seconds(5);
    std::optional<std::string> api_key;  // sent as a bearer token, for servers that want one
};

// Asks the server's own listings in turn: Ollama's /api/tags, LM Studio's
// /api/v0/models, then the OpenAI-compatible /v1/models (a base URL given
// with or without its "/v1"). The first that answers with its listing's
// shape names the kind. Bad request when none does; the message names the
// URL without any credentials in it.
Result<ServerKind> detect_kind(std::string_view base_url, const ProbeOptions& options = {});

}  // namespace orvel_backend::services::local_server_probe
