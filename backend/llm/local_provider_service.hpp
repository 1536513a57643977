#pragma once

// A user's local model servers (table user_local_providers) and the two users
// columns that choose between them and the cloud: use_local and
// active_local_provider_id. Keys are kept sealed under the installation key;
// only their hint is ever shown. The store never contacts a server.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm/local_provider_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::local_provider_service {

inline constexpr std::size_t kMaxNameCharacters = 80;

// The checks every write applies, in this order; each returns the value
// trimmed of Unicode white space, which is what gets stored.
Result<std::string> validate_name(std::string_view name);
Result<std::string> validate_kind(std::string_view kind);
// "<field> cannot be empty" for a blank value; the text is not checked as a URL.
Result<std::string> require_non_empty(std::string_view value, std::string_view field);

// A unique violation becomes the conflict "a local provider with this name
// already exists"; any other error passes unchanged.
AppError map_unique_violation(AppError error);

// A change of the stored key on update.
struct KeyChange {
    enum class Kind { Keep, Clear, Replace };
    Kind kind = Kind::Keep;
    std::string key;  // Replace only

    // The update body's three states: absent keeps, null or "" clears.
    static KeyChange from_request(const std::optional<std::optional<std::string>>& api_key);
};

struct ProviderFields {
    std::string name;
    std::string kind;
    std::string base_url;
    std::string model;
};

// Most recently changed first.
Result<std::vector<models::LocalProvider>> list(const db::Pool& pool, UserId user);
// Not found "not found" for an id the user has no provider under.
Result<models::LocalProvider> get(const db::Pool& pool, UserId user, const Uuid& id);
// The provider with its key opened; none for an unknown id. A provider
// without a key is read without touching the installation key.
Result<std::optional<models::LocalProviderWithSecret>> get_with_secret(const db::Pool& pool, UserId user,
                                                                       const Uuid& id);
// (false, none) also for a user without a users row.
Result<models::LocalSelection> get_use_local(const db::Pool& pool, UserId user);

// Checks the fields, seals a non-empty key, stores the row.
Result<models::LocalProvider> create(const db::Pool& pool, UserId user,
                                     const models::CreateLocalProviderRequest& request);
// Reads the provider first (not found before any check), then checks only
// the fields given; the others keep their stored values.
Result<models::LocalProvider> update(const db::Pool& pool, UserId user, const Uuid& id,
                                     const models::UpdateLocalProviderRequest& request);
// Not found when nothing was deleted. The database clears every pointer to it.
Result<void> remove(const db::Pool& pool, UserId user, const Uuid& id);
// An id must name one of the user's providers; none clears the choice.
Result<void> set_active(const db::Pool& pool, UserId user, const std::optional<Uuid>& id);
// Switching local mode off also drops the chosen cloud provider, in the same
// transaction.
Result<void> set_use_local(const db::Pool& pool, UserId user, bool enabled);

}  // namespace orvel_backend::services::local_provider_service
