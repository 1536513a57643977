#pragma once

// The per-user model registry (table user_model_registry): display names,
// limits, prices in micro-dollars per million tokens and compatibility
// settings per (provider group, model id), and the two lookups the agent
// makes in it: a conversation's context window and a model's prices.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm/model_registry_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::model_registry_service {

// The window of a cloud conversation whose model the registry does not know.
inline constexpr std::int32_t kCloudDefaultContextWindow = 200000;
// The agent's window for local models.
inline constexpr std::int32_t kLocalDefaultContextWindow = 32768;

// Micro-dollars per million tokens; absent means no price is set.
struct CostRow {
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    std::optional<std::int64_t> cache_read;
    std::optional<std::int64_t> cache_write;
};

struct TokenUsage {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    std::int64_t cache_write_tokens = 0;
};

// Ordered by provider, then display name.
Result<std::vector<models::ModelRegistryEntry>> list_models(const db::Pool& pool, UserId user);
// One statement; an existing (provider, model id) keeps its id and
// created_at and has every value column replaced.
Result<models::ModelRegistryEntry> upsert_model(const db::Pool& pool, UserId user,
                                                const models::UpsertModelRegistryRequest& request);
// False when the user has no entry with that id.
Result<bool> delete_model(const db::Pool& pool, UserId user, const Uuid& id);
// Every model of every provider, one upsert each, in document order within a
// provider. A failure stops the import there; what was stored stays.
Result<std::vector<models::ModelRegistryEntry>> import_models(const db::Pool& pool, UserId user,
                                                              const models::BulkImportModelsRequest& request);

// The registry's window for the model when it is positive, else the
// fallback (the local default for a local conversation, else 200000). No
// provider or no model asks nothing of the database. Provider names are
// compared through the provider alias table, so a conversation's "claude"
// finds the "anthropic" entry; an entry spelt exactly as asked wins.
Result<std::int32_t> context_window_for(const db::Pool& pool, UserId user,
                                        std::optional<std::string_view> provider, std::string_view model,
                                        bool is_local, std::int32_t local_default);

// The model's prices, through the same alias table; none without an entry.
Result<std::optional<CostRow>> cost_for(const db::Pool& pool, UserId user, std::string_view provider,
                                        std::string_view model_id);

// What the usage costs, in micro-dollars rounded to the nearest: each kind
// of token at its price (n × p ÷ 1 000 000). None when the input or output
// price is missing; a missing cache price counts those tokens at nothing.
std::optional<std::int64_t> usage_cost_micros(const CostRow& prices, const TokenUsage& usage);

}  // namespace orvel_backend::services::model_registry_service
