#pragma once

// Which language model serves a user's work, built fresh at every call from
// the user's stored settings (nothing is cached, so a settings change counts
// at the next resolution):
//   - a conversation's turn: its stored provider snapshot, else the user's
//     current settings (resolve_session_llm);
//   - work the backend starts by itself: the user's current settings
//     (resolve_background_llm): local mode, else the stored cloud keys (the
//     active provider's, else the first by name), else the process-wide one;
//   - what a new conversation records as its model (resolve_active_model);
//   - whether an explicit choice the interface sends may be used
//     (resolve_cloud_provider_key).
// Keys are opened only to build a client; nothing here logs a key.

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_defaults_records.hpp"
#include "app/app_state.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm/llm_key_service.hpp"
#include "llm/local_provider_records.hpp"
#include "llm_core/provider.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::routes::agent {

// The server's agent model when nothing else names one.
using models::kDefaultAgentModel;

inline constexpr std::string_view kNoLocalProviderSelected =
    "Local mode is on but no local provider is selected. Pick one in Settings → LLM.";
inline constexpr std::string_view kNoLocalProviderSelectedForConversation =
    "Local mode is on but no local provider is selected. Pick one in Settings → LLM before starting a "
    "conversation.";
inline constexpr std::string_view kNoActiveProvider =
    "No active LLM provider is set. Pick one in Settings → LLM before starting a conversation.";
inline constexpr std::string_view kLocalProviderGone =
    "The local provider this conversation used is no longer available. Start a new conversation and pick "
    "another model.";

// The provider a conversation was created with; all null when it follows the
// user's current settings.
struct SessionProviderSnapshot {
    std::optional<std::string> provider_kind;  // "cloud", "local" or none
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
    std::optional<std::string> entry_point;  // handed on: it decides the loop-limit class
};

// What the user's settings name as their model.
struct ActiveModel {
    std::string provider_kind;  // "local" or "cloud"
    std::string model;          // never empty
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
};

// An explicit choice, checked.
struct ModelSelection {
    std::optional<std::string> provider_kind;
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
    std::optional<std::string> model;
};

// The model given, else kDefaultAgentModel; an empty text is returned as is.
std::string default_model_or(std::optional<std::string> model);

Result<llm_core::SharedProvider> resolve_background_llm(const AppState& state, UserId user);

// Not found "not found" for a conversation that is missing or another user's.
Result<SessionProviderSnapshot> load_session_provider(const db::Pool& pool, const Uuid& conversation_id,
                                                      UserId user);

// A snapshot of "local" or "cloud" uses exactly that provider and never
// falls back; a conversation without one resolves as background work.
Result<llm_core::SharedProvider> resolve_session_llm(const AppState& state, UserId user,
                                                     const SessionProviderSnapshot& snapshot);

// None when the user has no usable model configured.
Result<std::optional<ActiveModel>> resolve_active_model(const AppState& state, UserId user);
// The model of resolve_active_model alone.
Result<std::optional<std::string>> resolve_active_model_name(const AppState& state, UserId user);

// Checks an explicit provider choice (the fields of a model request). Bad
// requests: "invalid provider_kind '<kind>' (expected 'cloud' or 'local')",
// "provider_kind=cloud requires cloud_provider", "provider_kind=local
// requires local_provider_id", "no stored key for cloud provider '<name>' —
// add one in Settings → LLM before selecting its models", "local_provider_id
// does not exist or is not owned by the user". Without a kind, only the
// model is kept.
Result<ModelSelection> resolve_cloud_provider_key(const AppState& state, UserId user,
                                                  const std::optional<std::string>& model,
                                                  const std::optional<std::string>& provider_kind,
                                                  const std::optional<std::string>& cloud_provider,
                                                  const std::optional<Uuid>& local_provider_id);

// A client for a stored cloud key; internal "Unknown LLM provider stored for
// user: <name>" for a name it does not know.
Result<llm_core::SharedProvider> build_provider_client(std::string_view provider,
                                                       services::llm_key_service::DecryptedProviderKey key);
// An OpenAI-compatible client on the local server's address and model.
Result<llm_core::SharedProvider> build_local_provider_client(models::LocalProviderWithSecret provider);

}  // namespace orvel_backend::routes::agent
