#include "llm/local_provider_service.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "llm/llm_key_summary.hpp"
#include "llm_core/secret_sealing.hpp"

namespace orvel_backend::services::local_provider_service {
namespace {

namespace secrets = llm_core::secrets;
using models::LocalProvider;

constexpr std::string_view kNotFound = "not found";
constexpr std::string_view kDuplicateName = "a local provider with this name already exists";
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::array<std::string_view, 3> kKinds = {"ollama", "lmstudio", "custom"};

// The nine columns of LocalProvider; the key and its sealed bytes never
// leave the table through this list.
constexpr std::string_view kColumns =
    "id, user_id, name, kind, base_url, model, key_hint, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

Result<LocalProvider> provider_from_row(const db::Row& row) {
    LocalProvider provider;
    provider.id = TRY(row.uuid("id"));
    provider.user_id = TRY(row.uuid("user_id"));
    provider.name = TRY(row.text("name"));
    provider.kind = TRY(row.text("kind"));
    provider.base_url = TRY(row.text("base_url"));
    provider.model = TRY(row.text("model"));
    provider.key_hint = TRY(row.text("key_hint"));
    provider.created_at = Micros(std::chrono::microseconds(TRY(row.int64("created_at"))));
    provider.updated_at = Micros(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return provider;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

struct SealedKey {
    db::Bytes ciphertext;
    db::Bytes nonce;
    std::string hint;
};

Result<SealedKey> seal(std::string_view key) {
    auto installation_key = TRY(secrets::encryption_key());
    auto sealed = TRY(secrets::encrypt_secret_string(key, installation_key));
    return SealedKey{std::move(sealed.ciphertext), std::move(sealed.nonce), models::key_hint(key)};
}

Result<ProviderFields> checked_fields(std::string_view name, std::string_view kind, std::string_view base_url,
                                      std::string_view model) {
    ProviderFields fields;
    fields.name = TRY(validate_name(name));
    fields.kind = TRY(validate_kind(kind));
    fields.base_url = TRY(require_non_empty(base_url, "base_url"));
    fields.model = TRY(require_non_empty(model, "model"));
    return fields;
}

template <class... Args>
Result<LocalProvider> write_returning(const db::Pool& pool, const std::string& sql, const Args&... args) {
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(sql, args...);
    if (!row) return std::unexpected(map_unique_violation(std::move(row).error()));
    // The row went away between the read and the write.
    if (!*row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return provider_from_row(**row);
}

}  // namespace

Result<std::string> validate_name(std::string_view name) {
    auto trimmed = text::trim(name);
    if (trimmed.empty()) return std::unexpected(AppError::bad_request("local provider name cannot be empty"));
    if (character_count(trimmed) > kMaxNameCharacters)
        return std::unexpected(AppError::bad_request(
            fmt::format("local provider name too long (max {} characters)", kMaxNameCharacters)));
    return std::string(trimmed);
}

Result<std::string> validate_kind(std::string_view kind) {
    auto trimmed = text::trim(kind);
    for (auto known : kKinds)
        if (trimmed == known) return std::string(trimmed);
    return std::unexpected(AppError::bad_request(
        fmt::format("invalid kind '{}'. Supported: {}", trimmed, fmt::join(kKinds, ", "))));
}

Result<std::string> require_non_empty(std::string_view value, std::string_view field) {
    auto trimmed = text::trim(value);
    if (trimmed.empty())
        return std::unexpected(AppError::bad_request(fmt::format("{} cannot be empty", field)));
    return std::string(trimmed);
}

AppError map_unique_violation(AppError error) {
    if (const auto* db_error = error.db_error(); db_error && db_error->sqlstate == kUniqueViolation)
        return AppError::conflict(std::string(kDuplicateName));
    return error;
}

KeyChange KeyChange::from_request(const std::optional<std::optional<std::string>>& api_key) {
    if (!api_key) return {};
    if (!*api_key || (*api_key)->empty()) return {Kind::Clear, {}};
    return {Kind::Replace, **api_key};
}

Result<std::vector<LocalProvider>> list(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->execute(
        fmt::format("SELECT {} FROM user_local_providers WHERE user_id = $1 ORDER BY updated_at DESC",
                    kColumns),
        user.value));
    std::vector<LocalProvider> providers;
    for (const auto& row : rows.rows()) providers.push_back(TRY(provider_from_row(row)));
    return providers;
}

Result<LocalProvider> get(const db::Pool& pool, UserId user, const Uuid& id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM user_local_providers WHERE id = $1 AND user_id = $2", kColumns), id,
        user.value));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return provider_from_row(*row);
}

Result<std::optional<models::LocalProviderWithSecret>> get_with_secret(const db::Pool& pool, UserId user,
                                                                       const Uuid& id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT id, user_id, name, kind, base_url, model, encrypted_key, nonce, "
        "(encrypted_key IS NOT NULL AND nonce IS NOT NULL) AS has_key FROM user_local_providers "
        "WHERE id = $1 AND user_id = $2",
        id, user.value));
    if (!row) return std::optional<models::LocalProviderWithSecret>();
    models::LocalProviderWithSecret provider{
        .id = TRY(row->uuid("id")),
        .user_id = TRY(row->uuid("user_id")),
        .name = TRY(row->text("name")),
        .kind = TRY(row->text("kind")),
        .base_url = TRY(row->text("base_url")),
        .model = TRY(row->text("model")),
        .api_key = std::nullopt,
    };
    if (TRY(row->boolean("has_key"))) {
        auto installation_key = TRY(secrets::encryption_key());
        auto ciphertext = TRY(row->bytea("encrypted_key"));
        auto nonce = TRY(row->bytea("nonce"));
        provider.api_key = TRY(secrets::decrypt_secret_string(ciphertext, nonce, installation_key));
    }
    return std::optional(std::move(provider));
}

Result<models::LocalSelection> get_use_local(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT use_local, active_local_provider_id FROM users WHERE user_id = $1", user.value));
    if (!row) return models::LocalSelection{};
    return models::LocalSelection{TRY(row->boolean("use_local")),
                                  TRY(row->opt_uuid("active_local_provider_id"))};
}

Result<LocalProvider> create(const db::Pool& pool, UserId user,
                             const models::CreateLocalProviderRequest& request) {
    auto fields = TRY(checked_fields(request.name, request.kind, request.base_url, request.model));
    std::optional<SealedKey> key;
    if (request.api_key && !request.api_key->empty()) key = TRY(seal(*request.api_key));
    return write_returning(
        pool,
        fmt::format("INSERT INTO user_local_providers (user_id, name, kind, base_url, model, encrypted_key, "
                    "nonce, key_hint) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING {}",
                    kColumns),
        user.value, fields.name, fields.kind, fields.base_url, fields.model,
        key ? std::optional(key->ciphertext) : std::nullopt, key ? std::optional(key->nonce) : std::nullopt,
        key ? key->hint : std::string());
}

Result<LocalProvider> update(const db::Pool& pool, UserId user, const Uuid& id,
                             const models::UpdateLocalProviderRequest& request) {
    auto stored = TRY(get(pool, user, id));
    // Only the fields given are checked: a stored value passed its checks
    // when it was written.
    ProviderFields fields{stored.name, stored.kind, stored.base_url, stored.model};
    if (request.name) fields.name = TRY(validate_name(*request.name));
    if (request.kind) fields.kind = TRY(validate_kind(*request.kind));
    if (request.base_url) fields.base_url = TRY(require_non_empty(*request.base_url, "base_url"));
    if (request.model) fields.model = TRY(require_non_empty(*request.model, "model"));

    const auto change = KeyChange::from_request(request.api_key);
    const std::string set_fields = "name = $3, kind = $4, base_url = $5, model = $6, updated_at = now()";
    const std::string where = fmt::format(" WHERE id = $1 AND user_id = $2 RETURNING {}", kColumns);
    switch (change.kind) {
        case KeyChange::Kind::Keep:
            return write_returning(pool, "UPDATE user_local_providers SET " + set_fields + where, id,
                                   user.value, fields.name, fields.kind, fields.base_url, fields.model);
        case KeyChange::Kind::Clear:
            return write_returning(pool,
                                   "UPDATE user_local_providers SET " + set_fields +
                                       ", encrypted_key = NULL, nonce = NULL, key_hint = ''" + where,
                                   id, user.value, fields.name, fields.kind, fields.base_url, fields.model);
        case KeyChange::Kind::Replace: {
            auto key = TRY(seal(change.key));
            return write_returning(pool,
                                   "UPDATE user_local_providers SET " + set_fields +
                                       ", encrypted_key = $7, nonce = $8, key_hint = $9" + where,
                                   id, user.value, fields.name, fields.kind, fields.base_url, fields.model,
                                   key.ciphertext, key.nonce, key.hint);
        }
    }
    return std::unexpected(AppError::internal("unknown key change"));
}

Result<void> remove(const db::Pool& pool, UserId user, const Uuid& id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute("DELETE FROM user_local_providers WHERE id = $1 AND user_id = $2",
                                          id, user.value));
    if (result.affected() == 0) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return {};
}

Result<void> set_active(const db::Pool& pool, UserId user, const std::optional<Uuid>& id) {
    if (id) TRY(get(pool, user, *id));
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("UPDATE users SET active_local_provider_id = $2 WHERE user_id = $1", user.value,
                            id));
    return {};
}

Result<void> set_use_local(const db::Pool& pool, UserId user, bool enabled) {
    auto tx = TRY(pool.transaction());
    TRY(tx->execute("UPDATE users SET use_local = $2 WHERE user_id = $1", user.value, enabled));
    if (!enabled)
        TRY(tx->execute("UPDATE users SET active_llm_provider = NULL WHERE user_id = $1", user.value));
    return tx.commit();
}

}  // namespace orvel_backend::services::local_provider_service
