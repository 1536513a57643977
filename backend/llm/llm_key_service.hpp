#pragma once

// The user's cloud provider keys (table user_llm_keys) and the two selection
// pointers on the users row: the active cloud provider and the pinned cloud
// model. A key is sealed with the installation key before it reaches the
// database and only get_key ever opens it; listings carry its hint alone.
// Nothing here logs, least of all a key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm/llm_key_summary.hpp"

namespace orvel_backend::db {
class Pool;
class Connection;
}  // namespace orvel_backend::db

namespace orvel_backend::services::llm_key_service {

// The unsealed key, for the code that builds an LLM client. It has no JSON
// form on purpose.
struct DecryptedProviderKey {
    std::string api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
};

// A key ready to store: the provider made canonical and the request's
// address and model checked against it. Building one writes nothing, so a
// request can check all of its parts before its first write.
struct KeyToSave {
    std::string provider;  // canonical
    std::string api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
};

// BadRequest "Unknown provider: <name>"; "base_url/model are only valid for
// provider='custom', not '<canonical>'" when a preset is given either (an
// empty string counts as given); "Custom provider requires both base_url and
// model" when "custom" lacks one or has it empty.
Result<KeyToSave> prepare_key(std::string_view provider, std::string api_key,
                              std::optional<std::string> base_url, std::optional<std::string> model);

// Seals with a fresh nonce and upserts the user's row for that provider
// (created_at stays that of the first save). Fails with the installation
// key's internal errors before writing anything.
Result<void> store_key(db::Connection& connection, UserId user, const KeyToSave& key);
// prepare_key and store_key in one.
Result<void> save_key(db::Connection& connection, UserId user, std::string_view provider, std::string api_key,
                      std::optional<std::string> base_url, std::optional<std::string> model);

// Ordered by provider. Never touches the installation key.
Result<std::vector<models::LlmKeySummary>> list_keys(const db::Pool& pool, UserId user);
// None without a row, even while the installation key is missing; with a
// row, the key's errors or "Decryption failed (wrong key or corrupted data)".
Result<std::optional<DecryptedProviderKey>> get_key(const db::Pool& pool, UserId user,
                                                    std::string_view provider);
// Removes the key and clears the active provider when it named that one.
// Deleting a key that is not stored is no error.
Result<void> delete_key(db::Connection& connection, UserId user, std::string_view provider);

Result<std::optional<std::string>> get_active_provider(const db::Pool& pool, UserId user);
// A name is made canonical ("Unknown provider: <name>" otherwise); none
// clears. Whether a key is stored for it is not checked.
Result<void> set_active_provider(db::Connection& connection, UserId user,
                                 std::optional<std::string_view> provider);

Result<std::optional<Uuid>> get_active_cloud_model(const db::Pool& pool, UserId user);
Result<void> set_active_cloud_model(db::Connection& connection, UserId user,
                                    const std::optional<Uuid>& model_id);

}  // namespace orvel_backend::services::llm_key_service
