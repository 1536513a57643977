#include "llm/llm_settings_service.hpp"

#include <fmt/format.h>

#include "db/pool.hpp"
#include "llm/llm_key_service.hpp"
#include "llm/llm_settings.hpp"
#include "llm/provider_aliases.hpp"

namespace orvel_backend::services::llm_settings_service {
namespace {

namespace settings_file = routes::llm_settings;
namespace keys = services::llm_key_service;
using models::LlmSettingsResponse;
using models::UpdateLlmSettingsRequest;

constexpr std::int32_t kDefaultNextTurnN = 5;
constexpr std::int32_t kMaxNextTurnN = 1000;

Result<std::int32_t> read_default_next_turn_n(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT default_next_turn_n FROM user_agent_defaults WHERE user_id = $1", user.value));
    if (!row) return kDefaultNextTurnN;
    return row->int32("default_next_turn_n");
}

Result<void> write_default_next_turn_n(db::Connection& connection, UserId user, std::int32_t value) {
    TRY(connection.execute(
        "INSERT INTO user_agent_defaults (user_id, default_next_turn_n, updated_at) VALUES ($1, $2, now()) "
        "ON CONFLICT (user_id) DO UPDATE SET default_next_turn_n = EXCLUDED.default_next_turn_n, "
        "updated_at = now()",
        user.value, value));
    return {};
}

struct LocalSelection {
    bool use_local = false;
    std::optional<Uuid> active_local_provider_id;
};

Result<LocalSelection> read_local_selection(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT use_local, active_local_provider_id FROM users WHERE user_id = $1", user.value));
    if (!row) return LocalSelection{};
    return LocalSelection{TRY(row->boolean("use_local")), TRY(row->opt_uuid("active_local_provider_id"))};
}

AppError invalid_name(std::string_view prefix, std::string_view name) {
    return AppError::bad_request(
        fmt::format("{} '{}'. Supported: {}", prefix, name, llm::supported_providers_text()));
}

// What a PATCH will write, every part already checked.
struct PlannedChanges {
    std::optional<std::int32_t> default_next_turn_n;
    std::optional<std::optional<Uuid>> active_cloud_model_id;
    std::optional<keys::KeyToSave> key;
    std::optional<std::optional<std::string_view>> active_provider;
};

Result<std::optional<std::optional<std::string_view>>> plan_active_provider(
    const UpdateLlmSettingsRequest& body) {
    using Planned = std::optional<std::optional<std::string_view>>;
    if (!body.active_provider) return Planned();
    if (!*body.active_provider) return Planned(std::optional<std::string_view>());
    const std::string& name = **body.active_provider;
    auto canonical = llm::parse_provider(name);
    if (!canonical) {
        // With a key the refusal is the key store's; alone it lists the choices.
        if (body.api_key)
            return std::unexpected(AppError::bad_request(fmt::format("Unknown provider: {}", name)));
        return std::unexpected(invalid_name("Invalid active provider", name));
    }
    return Planned(std::optional<std::string_view>(*canonical));
}

Result<PlannedChanges> plan(const UpdateLlmSettingsRequest& body) {
    PlannedChanges changes;
    if (body.default_next_turn_n) {
        auto n = *body.default_next_turn_n;
        if (n < 0 || n > kMaxNextTurnN)
            return std::unexpected(AppError::bad_request("default_next_turn_n must be between 0 and 1000"));
        changes.default_next_turn_n = n;
    }
    changes.active_cloud_model_id = body.active_cloud_model_id;
    if (body.api_key) {
        if (body.api_key->empty()) return std::unexpected(AppError::bad_request("API key cannot be empty"));
        // Settings show a stored key only as its hint; a hint sent back would
        // replace the working key with four stars and a tail.
        if (body.api_key->starts_with("****"))
            return std::unexpected(AppError::bad_request(
                "API key is the hint of a stored key, not a key: paste the whole key to replace it"));
        if (!body.provider || body.provider->empty())
            return std::unexpected(AppError::bad_request("Provider is required when saving an API key"));
        if (!llm::parse_provider(*body.provider))
            return std::unexpected(invalid_name("Invalid provider", *body.provider));
        changes.key = TRY(keys::prepare_key(*body.provider, *body.api_key, body.base_url, body.model));
    }
    changes.active_provider = TRY(plan_active_provider(body));
    return changes;
}

Result<void> apply(const db::Pool& pool, UserId user, const PlannedChanges& changes) {
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    if (changes.default_next_turn_n)
        TRY(write_default_next_turn_n(connection, user, *changes.default_next_turn_n));
    if (changes.active_cloud_model_id)
        TRY(keys::set_active_cloud_model(connection, user, *changes.active_cloud_model_id));
    if (changes.key) TRY(keys::store_key(connection, user, *changes.key));
    if (changes.active_provider) TRY(keys::set_active_provider(connection, user, *changes.active_provider));
    return tx.commit();
}

}  // namespace

Result<LlmSettingsResponse> read_settings(const db::Pool& pool, UserId user) {
    LlmSettingsResponse response;
    response.default_next_turn_n = TRY(read_default_next_turn_n(pool, user));
    auto local = TRY(read_local_selection(pool, user));
    response.use_local = local.use_local;
    response.active_local_provider_id = local.active_local_provider_id;
    response.active_cloud_model_id = TRY(keys::get_active_cloud_model(pool, user));
    response.keys = TRY(keys::list_keys(pool, user));
    response.active_provider = TRY(keys::get_active_provider(pool, user));
    if (response.keys.empty() && !response.active_provider) {
        auto config = TRY(settings_file::load_toml_config());
        if (auto file_key = settings_file::file_key_summary(config)) {
            response.keys.push_back(std::move(*file_key));
            // The file's key is shown, not chosen: nothing else of the
            // stored selection goes with it.
            response.active_cloud_model_id.reset();
        }
    }
    response.local_mode = settings_file::settings_local_mode();
    return response;
}

Result<LlmSettingsResponse> update_settings(const db::Pool& pool, UserId user,
                                            const UpdateLlmSettingsRequest& body) {
    auto changes = TRY(plan(body));
    TRY(apply(pool, user, changes));
    return read_settings(pool, user);
}

Result<LlmSettingsResponse> delete_provider_key(const db::Pool& pool, UserId user,
                                                std::string_view provider) {
    if (!llm::parse_provider(provider))
        return std::unexpected(AppError::bad_request(fmt::format("Invalid provider: {}", provider)));
    {
        auto tx = TRY(pool.transaction());
        TRY(keys::delete_key(tx.connection(), user, provider));
        TRY(tx.commit());
    }
    return read_settings(pool, user);
}

}  // namespace orvel_backend::services::llm_settings_service
