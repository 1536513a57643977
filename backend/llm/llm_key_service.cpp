#include "llm/llm_key_service.hpp"

#include <fmt/format.h>

#include "db/pool.hpp"
#include "llm/provider_aliases.hpp"
#include "llm_core/secret_sealing.hpp"

namespace orvel_backend::services::llm_key_service {
namespace {

namespace secrets = llm_core::secrets;

constexpr std::string_view kCustom = "custom";

Result<std::string_view> canonical(std::string_view provider) {
    auto name = llm::parse_provider(provider);
    if (!name) return std::unexpected(AppError::bad_request(fmt::format("Unknown provider: {}", provider)));
    return *name;
}

bool is_blank(const std::optional<std::string>& value) {
    return !value || value->empty();
}

}  // namespace

Result<KeyToSave> prepare_key(std::string_view provider, std::string api_key,
                              std::optional<std::string> base_url, std::optional<std::string> model) {
    auto name = TRY(canonical(provider));
    if (name != kCustom && (base_url || model))
        return std::unexpected(AppError::bad_request(
            fmt::format("base_url/model are only valid for provider='custom', not '{}'", name)));
    if (name == kCustom && (is_blank(base_url) || is_blank(model)))
        return std::unexpected(AppError::bad_request("Custom provider requires both base_url and model"));
    return KeyToSave{std::string(name), std::move(api_key), std::move(base_url), std::move(model)};
}

Result<void> store_key(db::Connection& connection, UserId user, const KeyToSave& key) {
    auto installation_key = TRY(secrets::encryption_key());
    auto sealed = TRY(secrets::encrypt_secret_string(key.api_key, installation_key));
    TRY(connection.execute(
        "INSERT INTO user_llm_keys (user_id, provider, encrypted_key, nonce, key_hint, base_url, model, "
        "updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, now()) "
        "ON CONFLICT (user_id, provider) DO UPDATE SET encrypted_key = EXCLUDED.encrypted_key, "
        "nonce = EXCLUDED.nonce, key_hint = EXCLUDED.key_hint, base_url = EXCLUDED.base_url, "
        "model = EXCLUDED.model, updated_at = now()",
        user.value, key.provider, sealed.ciphertext, sealed.nonce, models::key_hint(key.api_key),
        key.base_url, key.model));
    return {};
}

Result<void> save_key(db::Connection& connection, UserId user, std::string_view provider, std::string api_key,
                      std::optional<std::string> base_url, std::optional<std::string> model) {
    auto key = TRY(prepare_key(provider, std::move(api_key), std::move(base_url), std::move(model)));
    return store_key(connection, user, key);
}

Result<std::vector<models::LlmKeySummary>> list_keys(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT provider, key_hint, base_url, model FROM user_llm_keys WHERE user_id = $1 ORDER BY provider",
        user.value));
    std::vector<models::LlmKeySummary> keys;
    for (const auto& row : result.rows())
        keys.push_back({TRY(row.text("provider")), TRY(row.text("key_hint")), TRY(row.opt_text("base_url")),
                        TRY(row.opt_text("model"))});
    return keys;
}

Result<std::optional<DecryptedProviderKey>> get_key(const db::Pool& pool, UserId user,
                                                    std::string_view provider) {
    auto name = TRY(canonical(provider));
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(connection->query_opt("SELECT encrypted_key, nonce, base_url, model FROM user_llm_keys WHERE "
                                  "user_id = $1 AND provider = $2",
                                  user.value, name));
    if (!row) return std::optional<DecryptedProviderKey>();
    auto installation_key = TRY(secrets::encryption_key());
    auto ciphertext = TRY(row->bytea("encrypted_key"));
    auto nonce = TRY(row->bytea("nonce"));
    auto api_key = TRY(secrets::decrypt_secret_string(ciphertext, nonce, installation_key));
    return std::optional(DecryptedProviderKey{std::move(api_key), TRY(row->opt_text("base_url")),
                                              TRY(row->opt_text("model"))});
}

Result<void> delete_key(db::Connection& connection, UserId user, std::string_view provider) {
    auto name = TRY(canonical(provider));
    TRY(connection.execute("DELETE FROM user_llm_keys WHERE user_id = $1 AND provider = $2", user.value,
                           name));
    TRY(connection.execute(
        "UPDATE users SET active_llm_provider = NULL WHERE user_id = $1 AND active_llm_provider = $2",
        user.value, name));
    return {};
}

Result<std::optional<std::string>> get_active_provider(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(connection->query_opt("SELECT active_llm_provider FROM users WHERE user_id = $1", user.value));
    if (!row) return std::optional<std::string>();
    return row->opt_text("active_llm_provider");
}

Result<void> set_active_provider(db::Connection& connection, UserId user,
                                 std::optional<std::string_view> provider) {
    std::optional<std::string_view> name;
    if (provider) name = TRY(canonical(*provider));
    TRY(connection.execute("UPDATE users SET active_llm_provider = $2 WHERE user_id = $1", user.value, name));
    return {};
}

Result<std::optional<Uuid>> get_active_cloud_model(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(connection->query_opt("SELECT active_cloud_model_id FROM users WHERE user_id = $1", user.value));
    if (!row) return std::optional<Uuid>();
    return row->opt_uuid("active_cloud_model_id");
}

Result<void> set_active_cloud_model(db::Connection& connection, UserId user,
                                    const std::optional<Uuid>& model_id) {
    TRY(connection.execute("UPDATE users SET active_cloud_model_id = $2 WHERE user_id = $1", user.value,
                           model_id));
    return {};
}

}  // namespace orvel_backend::services::llm_key_service
