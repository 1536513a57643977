#pragma once

// The user's LLM settings as one record: stored provider keys (as hints),
// the active cloud provider, the pinned cloud model, the default next-turn
// message count and the local-server selection. Every operation answers
// with the settings as they are afterwards.

#include <string_view>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "llm/llm_settings_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::llm_settings_service {

// When the user has neither a key nor an active provider, the settings
// file's key (if any) stands in as the one key; a broken file then fails
// the read.
Result<models::LlmSettingsResponse> read_settings(const db::Pool& pool, UserId user);

// Checks the whole request first and then writes every change in one
// transaction: a refused request leaves everything as it was.
Result<models::LlmSettingsResponse> update_settings(const db::Pool& pool, UserId user,
                                                    const models::UpdateLlmSettingsRequest& body);

// BadRequest "Invalid provider: <name>" for a name the key store does not
// know; deleting a key that is not stored is no error.
Result<models::LlmSettingsResponse> delete_provider_key(const db::Pool& pool, UserId user,
                                                        std::string_view provider);

}  // namespace orvel_backend::services::llm_settings_service
