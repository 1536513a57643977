#include "llm/extraction_settings_service.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "core/record_codec.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "llm/llm_key_summary.hpp"
#include "llm_core/secret_hint.hpp"
#include "llm_core/secret_sealing.hpp"

namespace orvel_backend::services::extraction_settings_service {

MORVEX_RECORD_FIELDS(ExtractionSettings, required("id", &R::id), required("provider", &R::provider),
                     optional("model", &R::model), required("endpoint_url", &R::endpoint_url),
                     optional("api_key", &R::api_key), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(UpdateExtractionSettings, optional("provider", &R::provider),
                     optional("model", &R::model), optional("endpoint_url", &R::endpoint_url),
                     optional("api_key", &R::api_key))

namespace {

namespace secrets = llm_core::secrets;
using Time = std::chrono::sys_time<std::chrono::microseconds>;

constexpr std::array<std::string_view, 12> kProviders = {"claude",    "gemini",     "openai",   "groq",
                                                         "deepseek",  "openrouter", "mistral",  "together",
                                                         "fireworks", "ollama",     "lmstudio", "custom"};

constexpr std::string_view kSelect =
    "SELECT id, provider, model, endpoint_url, api_key_ciphertext, api_key_nonce, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at_us, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at_us "
    "FROM extraction_settings WHERE id = 1";

struct StoredSettings {
    ExtractionSettings settings;
    std::optional<std::string> api_key;
};

Result<std::optional<std::string>> unseal(const db::Row& row) {
    if (row.is_null(*row.column_index("api_key_ciphertext"))) return std::optional<std::string>();
    auto ciphertext = TRY(row.bytea("api_key_ciphertext"));
    auto nonce = TRY(row.bytea("api_key_nonce"));
    auto key = TRY(secrets::encryption_key());
    return std::optional(TRY(secrets::decrypt_secret_string(ciphertext, nonce, key)));
}

Result<StoredSettings> read_stored(db::Connection& connection) {
    auto row = TRY(connection.query_one(kSelect));
    StoredSettings stored;
    auto& settings = stored.settings;
    settings.id = TRY(row.int32("id"));
    settings.provider = TRY(row.text("provider"));
    settings.model = TRY(row.opt_text("model"));
    settings.endpoint_url = TRY(row.text("endpoint_url"));
    settings.created_at = Time(std::chrono::microseconds(TRY(row.int64("created_at_us"))));
    settings.updated_at = Time(std::chrono::microseconds(TRY(row.int64("updated_at_us"))));
    stored.api_key = TRY(unseal(row));
    if (stored.api_key) settings.api_key = models::key_hint(*stored.api_key);
    return stored;
}

Result<std::string> check_provider(std::string_view sent) {
    auto provider = text::trim(sent);
    if (provider.empty()) return std::unexpected(AppError::bad_request("provider cannot be blank."));
    if (std::ranges::find(kProviders, provider) == kProviders.end())
        return std::unexpected(AppError::bad_request(fmt::format(
            "Unsupported provider '{}'. Must be one of: {}", provider, fmt::join(kProviders, ", "))));
    return std::string(provider);
}

Result<std::string> check_model(std::string_view sent) {
    auto model = text::trim(sent);
    if (model.empty())
        return std::unexpected(
            AppError::bad_request("model cannot be blank. Pick a model (e.g. \"llama3.1\") or omit the field "
                                  "to leave it unchanged."));
    return std::string(model);
}

Result<std::string> check_endpoint(std::string_view sent) {
    auto endpoint = text::trim(sent);
    if (endpoint.empty()) return std::unexpected(AppError::bad_request("endpoint_url cannot be blank."));
    return std::string(endpoint);
}

// A value shaped like a hint ("****" and at most the shown tail) can only be
// the settings form sending back what it was shown.
bool looks_like_hint(std::string_view value) {
    return value.starts_with("****") && value.size() <= 4 + secrets::kHintTailBytes;
}

enum class KeyChange { Keep, Clear, Replace };

KeyChange key_change(const std::optional<std::string>& sent, const std::optional<std::string>& stored) {
    if (!sent) return KeyChange::Keep;
    if (sent->empty()) return KeyChange::Clear;
    if (looks_like_hint(*sent) || (stored && models::key_hint(*stored) == *sent)) return KeyChange::Keep;
    return KeyChange::Replace;
}

}  // namespace

Result<ExtractionSettings> get_settings(const db::Pool& pool) {
    auto connection = TRY(pool.acquire());
    return TRY(read_stored(*connection)).settings;
}

Result<std::optional<std::string>> get_api_key(const db::Pool& pool) {
    auto connection = TRY(pool.acquire());
    return TRY(read_stored(*connection)).api_key;
}

Result<ExtractionSettings> update_settings(const db::Pool& pool, const UpdateExtractionSettings& update) {
    std::optional<std::string> provider, model, endpoint;
    if (update.provider) provider = TRY(check_provider(*update.provider));
    if (update.model) model = TRY(check_model(*update.model));
    if (update.endpoint_url) endpoint = TRY(check_endpoint(*update.endpoint_url));

    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    TRY(connection.execute("SELECT 1 FROM extraction_settings WHERE id = 1 FOR UPDATE"));
    auto stored = TRY(read_stored(connection));
    auto change = key_change(update.api_key, stored.api_key);
    std::optional<Bytes> ciphertext, nonce;
    if (change == KeyChange::Replace) {
        auto key = TRY(secrets::encryption_key());
        auto sealed = TRY(secrets::encrypt_secret_string(*update.api_key, key));
        ciphertext = std::move(sealed.ciphertext);
        nonce = std::move(sealed.nonce);
    }
    TRY(connection.execute(
        "UPDATE extraction_settings SET provider = COALESCE($1, provider), model = COALESCE($2, model), "
        "endpoint_url = COALESCE($3, endpoint_url), "
        "api_key_ciphertext = CASE $4 WHEN 'keep' THEN api_key_ciphertext ELSE $5 END, "
        "api_key_nonce = CASE $4 WHEN 'keep' THEN api_key_nonce ELSE $6 END, "
        "updated_at = now() WHERE id = 1",
        provider, model, endpoint, change == KeyChange::Keep ? "keep" : "write", ciphertext, nonce));
    auto answer = TRY(read_stored(connection)).settings;
    TRY(tx.commit());
    return answer;
}

}  // namespace orvel_backend::services::extraction_settings_service
