#include "llm/local_server_probe.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "llm_core/http_client.hpp"

namespace orvel_backend::services::local_server_probe {
namespace {

namespace http = llm_core::http;

struct Listing {
    std::string_view kind;
    std::string_view path;
    std::string_view array_key;  // where the listing keeps its models
    std::string_view name_key;   // and what each model is called by
};

// Most distinctive first: every one of these servers also answers /v1/models.
constexpr Listing kListings[] = {
    {"ollama", "/api/tags", "models", "name"},
    {"lmstudio", "/api/v0/models", "data", "id"},
    {"custom", "/v1/models", "data", "id"},
};

// The server's root: the base URL without a trailing "/" and without the
// "/v1" that OpenAI-compatible base URLs usually end in.
std::string server_root(std::string_view base_url) {
    std::string root(text::trim(base_url));
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.ends_with("/v1")) root.resize(root.size() - 3);
    return root;
}

std::optional<std::vector<std::string>> listed_models(const std::string& body, const Listing& listing) {
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    auto found = document.find(listing.array_key);
    if (found == document.end() || !found->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& model : *found) {
        if (!model.is_object()) continue;
        auto name = model.find(listing.name_key);
        if (name != model.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace

Result<ServerKind> detect_kind(std::string_view base_url, const ProbeOptions& options) {
    const std::string root = server_root(base_url);
    http::ClientSettings settings;
    settings.connect_timeout = options.connect_timeout;
    settings.read_timeout = options.read_timeout;
    const http::HttpClient client(settings);
    const http::ReadLimits limits{options.read_timeout, options.read_timeout};
    for (const auto& listing : kListings) {
        http::Request request;
        request.method = "GET";
        request.url = root + std::string(listing.path);
        if (options.api_key)
            request.headers.push_back({"Authorization", "Bearer " + *options.api_key, /*is_secret=*/true});
        auto answer = client.fetch(request, limits, std::stop_token());
        if (answer.kind != http::TransferResult::Kind::Completed) continue;
        if (auto models = listed_models(answer.body, listing))
            return ServerKind{std::string(listing.kind), std::move(*models)};
    }
    return std::unexpected(AppError::bad_request(fmt::format(
        "no Ollama, LM Studio or OpenAI-compatible server answered at {}", http::redact_url(root))));
}

}  // namespace orvel_backend::services::local_server_probe
