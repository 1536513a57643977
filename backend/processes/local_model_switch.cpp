#include "processes/local_model_switch.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "llm_core/http_client.hpp"

namespace orvel_backend::services::process_gate {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::services::process_gate";
// An unload that takes longer only delays the admission it belongs to.
constexpr std::chrono::seconds kUnloadTimeout{5};

// The model a local server should let go of, at the address that serves it.
struct Unload {
    std::string base_url;
    std::string path;  // "/api/generate" or "/api/embeddings"
    std::string model;
};

std::string without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// The chat model used most recently, by any user: the one the server holds.
std::optional<Unload> chat_model_unload(const ProcessGate& gate, const db::Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return std::nullopt;
    auto row = (*conn)->query_opt(
        "SELECT model_name FROM processes WHERE model_type = 'llm' AND model_name IS NOT NULL "
        "ORDER BY started_at DESC NULLS LAST LIMIT 1");
    if (!row || !*row) return std::nullopt;
    auto model = (*row)->text("model_name");
    if (!model) return std::nullopt;
    return Unload{gate.options().chat_model_server, "/api/generate", std::move(*model)};
}

// The embedding model of the RAG settings, when a local Ollama serves it.
std::optional<Unload> embedding_model_unload(const db::Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return std::nullopt;
    auto row =
        (*conn)->query_opt("SELECT provider, model, endpoint_url FROM rag_embedding_settings WHERE id = 1");
    if (!row || !*row) return std::nullopt;
    auto provider = (*row)->opt_text("provider");
    auto model = (*row)->opt_text("model");
    auto endpoint = (*row)->opt_text("endpoint_url");
    if (!provider || !model || !endpoint) return std::nullopt;
    if (provider->value_or("") != "ollama" || model->value_or("").empty() || endpoint->value_or("").empty())
        return std::nullopt;
    return Unload{**endpoint, "/api/embeddings", **model};
}

// The answer is not read: whatever happens, the admission goes on.
void send_unload(const Unload& unload) {
    if (!is_local_model_server(unload.base_url)) return;
    llm_core::http::ClientSettings settings;
    settings.connect_timeout = kUnloadTimeout;
    settings.read_timeout = kUnloadTimeout;
    llm_core::http::HttpClient client(settings);
    llm_core::http::Request request;
    request.url = without_trailing_slashes(unload.base_url) + unload.path;
    request.headers.push_back({"content-type", "application/json"});
    request.body = nlohmann::json{{"model", unload.model}, {"keep_alive", 0}}.dump();
    auto result = client.fetch(request, {kUnloadTimeout, kUnloadTimeout}, {});
    if (result.kind != llm_core::http::TransferResult::Kind::Completed)
        log::debug(kLogTarget, "Unloading {} from {} did not complete: {}", unload.model,
                   llm_core::http::redact_url(request.url), result.error);
}

}  // namespace

bool is_local_model_server(std::string_view address) {
    return llm_core::http::is_loopback_url(address);
}

void switch_local_model(ProcessGate& gate, const db::Pool& pool, ModelType incoming) {
    auto previous = gate.current_model_type();
    if (previous && *previous != incoming) {
        auto unload =
            incoming == ModelType::Embedding ? chat_model_unload(gate, pool) : embedding_model_unload(pool);
        if (unload) send_unload(*unload);
    }
    gate.record_model_type(incoming);
}

}  // namespace orvel_backend::services::process_gate
