#include "conversations/llm_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "db/pool.hpp"
#include "llm/local_provider_service.hpp"
#include "llm_core/anthropic_client.hpp"
#include "llm_core/gemini_client.hpp"
#include "llm_core/openai_client.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace keys = services::llm_key_service;
namespace local = services::local_provider_service;
using llm_core::SharedProvider;

constexpr std::string_view kLogTarget = "orvel_backend::routes::agent";

// The provider a cloud key names and the model it serves when the key names none.
struct ProviderDefault {
    std::string_view provider;
    std::string_view model;
};
constexpr std::array<ProviderDefault, 12> kProviderDefaults{{
    {"claude", "claude-sonnet-4-20250514"},
    {"anthropic", "claude-sonnet-4-20250514"},
    {"gemini", "gemini-2.5-flash"},
    {"openai", "gpt-4o"},
    {"groq", "llama-3.3-70b-versatile"},
    {"deepseek", "deepseek-chat"},
    {"openrouter", "openrouter/auto"},
    {"mistral", "mistral-large-latest"},
    {"together", "meta-llama/Llama-3.3-70B-Instruct-Turbo"},
    {"fireworks", "accounts/fireworks/models/llama-v3p3-70b-instruct"},
    {"ollama", "llama3.1"},
    {"lmstudio", "local-model"},
}};

std::string_view default_model_of(std::string_view provider) {
    for (const auto& entry : kProviderDefaults)
        if (entry.provider == provider) return entry.model;
    return {};
}

// The registry names vendors as the model lists do; keys are stored under
// the provider names.
std::string registry_provider_name(std::string_view provider) {
    if (provider == "google") return "gemini";
    if (provider == "anthropic") return "claude";
    return std::string(provider);
}

const models::LlmKeySummary* key_named(const std::vector<models::LlmKeySummary>& listed,
                                       std::string_view provider) {
    auto found = std::ranges::find_if(listed, [&](const auto& key) { return key.provider == provider; });
    return found == listed.end() ? nullptr : &*found;
}

SharedProvider openai_endpoint(std::string api_key, std::string base_url, std::string model) {
    return std::make_shared<llm_core::openai::OpenAiCompatibleProvider>(
        llm_core::openai::OpenAiCompatibleProvider::for_endpoint(std::move(api_key), std::move(base_url),
                                                                 std::move(model)));
}

struct RegistryChoice {
    std::string provider;
    std::string model_id;
};

Result<std::optional<RegistryChoice>> registry_choice(const db::Pool& pool, UserId user) {
    auto model_id = TRY(keys::get_active_cloud_model(pool, user));
    if (!model_id) return std::optional<RegistryChoice>();
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT provider, model_id FROM user_model_registry WHERE id = $1 AND user_id = $2", *model_id,
        user.value));
    if (!row) return std::optional<RegistryChoice>();
    return std::optional<RegistryChoice>(
        RegistryChoice{TRY(row->text("provider")), TRY(row->text("model_id"))});
}

Result<SharedProvider> resolve_local_mode(const AppState& state, UserId user,
                                          const std::optional<Uuid>& selected) {
    if (!selected) return std::unexpected(AppError::bad_request(std::string(kNoLocalProviderSelected)));
    auto provider = TRY(local::get_with_secret(state.pool, user, *selected));
    if (!provider)
        return std::unexpected(AppError::internal(
            fmt::format("Active local provider id {} not found for user {} (raced delete?)",
                        selected->to_string(), user.value.to_string())));
    log::info(kLogTarget, "LLM resolution (background): local user={} kind={} model={} base_url={}",
              user.value.to_string(), provider->kind, provider->model, provider->base_url);
    return build_local_provider_client(std::move(*provider));
}

// None when the user has no usable stored key.
Result<std::optional<SharedProvider>> resolve_stored_key(const AppState& state, UserId user) {
    auto listed = TRY(keys::list_keys(state.pool, user));
    if (listed.empty()) return std::optional<SharedProvider>();
    auto active = TRY(keys::get_active_provider(state.pool, user));
    std::string provider = listed.front().provider;
    if (active && key_named(listed, *active)) provider = *active;
    auto key = TRY(keys::get_key(state.pool, user, provider));
    if (!key) return std::optional<SharedProvider>();
    log::info(kLogTarget, "LLM resolution (background): stored key for user={} provider={}",
              user.value.to_string(), provider);
    return std::optional<SharedProvider>(TRY(build_provider_client(provider, std::move(*key))));
}

}  // namespace

std::string default_model_or(std::optional<std::string> model) {
    return model ? std::move(*model) : std::string(kDefaultAgentModel);
}

Result<SharedProvider> resolve_background_llm(const AppState& state, UserId user) {
    auto selection = TRY(local::get_use_local(state.pool, user));
    if (selection.use_local) return resolve_local_mode(state, user, selection.active_local_provider_id);
    if (auto provider = TRY(resolve_stored_key(state, user))) return std::move(*provider);
    log::warn(
        kLogTarget,
        "LLM resolution (background): no stored key for user={}, falling back to env-configured provider "
        "(MockLlmProvider unless ANTHROPIC_API_KEY / GEMINI_API_KEY is set)",
        user.value.to_string());
    if (!state.llm_provider)
        return std::unexpected(AppError::internal("No process-wide LLM provider configured"));
    return state.llm_provider;
}

Result<SessionProviderSnapshot> load_session_provider(const db::Pool& pool, const Uuid& conversation_id,
                                                      UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT provider_kind, cloud_provider, local_provider_id, entry_point FROM agent_sessions "
        "WHERE session_id = $1 AND user_id = $2",
        conversation_id, user.value));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    SessionProviderSnapshot snapshot;
    snapshot.provider_kind = TRY(row->opt_text("provider_kind"));
    snapshot.cloud_provider = TRY(row->opt_text("cloud_provider"));
    snapshot.local_provider_id = TRY(row->opt_uuid("local_provider_id"));
    snapshot.entry_point = TRY(row->opt_text("entry_point"));
    return snapshot;
}

Result<SharedProvider> resolve_session_llm(const AppState& state, UserId user,
                                           const SessionProviderSnapshot& snapshot) {
    if (snapshot.provider_kind == "local") {
        if (!snapshot.local_provider_id)
            return std::unexpected(AppError::bad_request(std::string(kLocalProviderGone)));
        auto provider = TRY(local::get_with_secret(state.pool, user, *snapshot.local_provider_id));
        if (!provider) return std::unexpected(AppError::bad_request(std::string(kLocalProviderGone)));
        return build_local_provider_client(std::move(*provider));
    }
    if (snapshot.provider_kind == "cloud") {
        if (!snapshot.cloud_provider)
            return std::unexpected(AppError::internal(
                "cloud provider snapshot missing cloud_provider (db constraint violation)"));
        auto key = TRY(keys::get_key(state.pool, user, *snapshot.cloud_provider));
        if (!key)
            return std::unexpected(AppError::bad_request(fmt::format(
                "The cloud provider '{}' this conversation used no longer has a stored key. Add one "
                "in Settings → LLM, or start a new conversation with another model.",
                *snapshot.cloud_provider)));
        return build_provider_client(*snapshot.cloud_provider, std::move(*key));
    }
    return resolve_background_llm(state, user);
}

Result<std::optional<ActiveModel>> resolve_active_model(const AppState& state, UserId user) {
    auto selection = TRY(local::get_use_local(state.pool, user));
    if (selection.use_local) {
        if (!selection.active_local_provider_id)
            return std::unexpected(
                AppError::bad_request(std::string(kNoLocalProviderSelectedForConversation)));
        auto provider = TRY(local::get(state.pool, user, *selection.active_local_provider_id));
        return std::optional<ActiveModel>(
            ActiveModel{"local", provider.model, std::nullopt, selection.active_local_provider_id});
    }
    auto listed = TRY(keys::list_keys(state.pool, user));
    if (listed.empty()) return std::optional<ActiveModel>();
    auto registry = TRY(registry_choice(state.pool, user));
    auto active = TRY(keys::get_active_provider(state.pool, user));

    std::string provider;
    std::string model;
    if (registry && key_named(listed, registry_provider_name(registry->provider))) {
        provider = registry_provider_name(registry->provider);
        model = registry->model_id;
    } else {
        if (active && key_named(listed, *active)) {
            provider = *active;
        } else if (listed.size() == 1) {
            provider = listed.front().provider;
        } else {
            return std::unexpected(AppError::bad_request(std::string(kNoActiveProvider)));
        }
        const auto* key = key_named(listed, provider);
        model = key->model && !key->model->empty() ? *key->model : std::string(default_model_of(provider));
    }
    if (model.empty()) return std::optional<ActiveModel>();
    return std::optional<ActiveModel>(
        ActiveModel{"cloud", std::move(model), std::move(provider), std::nullopt});
}

Result<std::optional<std::string>> resolve_active_model_name(const AppState& state, UserId user) {
    auto active = TRY(resolve_active_model(state, user));
    if (!active) return std::optional<std::string>();
    return std::optional<std::string>(std::move(active->model));
}

Result<ModelSelection> resolve_cloud_provider_key(const AppState& state, UserId user,
                                                  const std::optional<std::string>& model,
                                                  const std::optional<std::string>& provider_kind,
                                                  const std::optional<std::string>& cloud_provider,
                                                  const std::optional<Uuid>& local_provider_id) {
    ModelSelection selection;
    selection.model = model;
    if (!provider_kind) return selection;
    if (*provider_kind == "cloud") {
        if (!cloud_provider)
            return std::unexpected(AppError::bad_request("provider_kind=cloud requires cloud_provider"));
        auto listed = TRY(keys::list_keys(state.pool, user));
        if (!key_named(listed, *cloud_provider))
            return std::unexpected(
                AppError::bad_request(fmt::format("no stored key for cloud provider '{}' — add one in "
                                                  "Settings → LLM before selecting its models",
                                                  *cloud_provider)));
        selection.provider_kind = "cloud";
        selection.cloud_provider = cloud_provider;
        return selection;
    }
    if (*provider_kind == "local") {
        if (!local_provider_id)
            return std::unexpected(AppError::bad_request("provider_kind=local requires local_provider_id"));
        auto provider = local::get(state.pool, user, *local_provider_id);
        if (!provider) {
            if (provider.error().kind() == error::ErrorKind::NotFound)
                return std::unexpected(
                    AppError::bad_request("local_provider_id does not exist or is not owned by the user"));
            return std::unexpected(std::move(provider).error());
        }
        selection.provider_kind = "local";
        selection.local_provider_id = local_provider_id;
        // A local server serves its own model when the choice names none.
        if (!selection.model || selection.model->empty()) selection.model = provider->model;
        return selection;
    }
    return std::unexpected(AppError::bad_request(
        fmt::format("invalid provider_kind '{}' (expected 'cloud' or 'local')", *provider_kind)));
}

Result<SharedProvider> build_provider_client(std::string_view provider, keys::DecryptedProviderKey key) {
    if (provider == "claude" || provider == "anthropic")
        return std::make_shared<llm_core::claude::ClaudeProvider>(std::move(key.api_key));
    if (provider == "gemini")
        return std::make_shared<llm_core::gemini::GeminiProvider>(std::move(key.api_key));
    if (provider == "custom") {
        if (!key.base_url)
            return std::unexpected(
                AppError::internal("custom provider stored without base_url (db constraint violation)"));
        if (!key.model)
            return std::unexpected(
                AppError::internal("custom provider stored without model (db constraint violation)"));
        return openai_endpoint(std::move(key.api_key), std::move(*key.base_url), std::move(*key.model));
    }
    auto vendor = llm_core::openai::vendor_from_stored_name(provider);
    if (!vendor || *vendor == llm_core::openai::Vendor::Custom)
        return std::unexpected(
            AppError::internal(fmt::format("Unknown LLM provider stored for user: {}", provider)));
    if (key.base_url && key.model)
        return openai_endpoint(std::move(key.api_key), std::move(*key.base_url), std::move(*key.model));
    return std::make_shared<llm_core::openai::OpenAiCompatibleProvider>(
        llm_core::openai::OpenAiCompatibleProvider::for_vendor(*vendor, std::move(key.api_key)));
}

Result<SharedProvider> build_local_provider_client(models::LocalProviderWithSecret provider) {
    if (provider.kind != "lmstudio" && provider.kind != "ollama" && provider.kind != "custom")
        return std::unexpected(
            AppError::internal(fmt::format("Unknown local provider kind: {}", provider.kind)));
    return openai_endpoint(provider.api_key.value_or(std::string()), std::move(provider.base_url),
                           std::move(provider.model));
}

}  // namespace orvel_backend::routes::agent
