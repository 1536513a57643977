#pragma once

// The model registry on the wire: entries, the upsert body and the import
// document, whose prices are dollars per million tokens.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// One row of user_model_registry. Prices are micro-dollars per million tokens.
struct ModelRegistryEntry {
    Uuid id;
    Uuid user_id;
    std::string provider;
    std::string model_id;
    std::string display_name;
    std::optional<std::int32_t> context_window;
    std::optional<std::int32_t> max_tokens;
    bool reasoning = false;
    std::optional<std::int64_t> cost_input_per_m;
    std::optional<std::int64_t> cost_output_per_m;
    std::optional<std::int64_t> cost_cache_read_per_m;
    std::optional<std::int64_t> cost_cache_write_per_m;
    bool requires_reasoning_content_on_assistant_messages = false;
    std::optional<std::string> thinking_format;
    std::optional<nlohmann::json> reasoning_effort_map;
    std::chrono::sys_time<std::chrono::microseconds> created_at{};
    std::chrono::sys_time<std::chrono::microseconds> updated_at{};
};
MORVEX_RECORD(ModelRegistryEntry);

// PUT /api/settings/models, and what the import stores per model. An upsert
// replaces every value column: what the request leaves out becomes NULL
// (false for the flags).
struct UpsertModelRegistryRequest {
    std::string provider;
    std::string model_id;
    std::string display_name;
    std::optional<std::int32_t> context_window;
    std::optional<std::int32_t> max_tokens;
    std::optional<bool> reasoning;
    std::optional<std::int64_t> cost_input_per_m;
    std::optional<std::int64_t> cost_output_per_m;
    std::optional<std::int64_t> cost_cache_read_per_m;
    std::optional<std::int64_t> cost_cache_write_per_m;
    std::optional<bool> requires_reasoning_content_on_assistant_messages;
    std::optional<std::string> thinking_format;
    std::optional<nlohmann::json> reasoning_effort_map;
};
MORVEX_RECORD(UpsertModelRegistryRequest);

// A price in dollars per million tokens as the import document writes it,
// held as micro-dollars. The decimal is taken exactly as written (4.1 is
// 4100000, never 4099999); a digit finer than a micro-dollar rounds to the
// nearest one, half away from zero. A negative price, one too large for the
// column, or anything but a number is refused by the reader.
struct DollarPrice {
    std::int64_t micro_dollars = 0;
};
MORVEX_RECORD(DollarPrice);

struct CostImport {
    DollarPrice input;
    DollarPrice output;
    std::optional<DollarPrice> cache_read;
    std::optional<DollarPrice> cache_write;
};
MORVEX_RECORD(CostImport);

struct CompatImport {
    std::optional<bool> requires_reasoning_content_on_assistant_messages;
    std::optional<std::string> thinking_format;
    std::optional<nlohmann::json> reasoning_effort_map;
};
MORVEX_RECORD(CompatImport);

struct ModelImport {
    std::string id;
    std::optional<std::string> name;  // absent: the id is the display name
    std::optional<std::int32_t> context_window;
    std::optional<std::int32_t> max_tokens;
    std::optional<bool> reasoning;
    std::optional<CostImport> cost;
    std::optional<CompatImport> compat;
};
MORVEX_RECORD(ModelImport);

// The endpoint, protocol and key of a provider are read so that the document
// is accepted as written, and then dropped: the import stores none of them.
struct ProviderImport {
    std::optional<std::string> base_url;
    std::optional<std::string> api;
    std::optional<std::string> api_key;
    std::vector<ModelImport> models;  // absent: none; null is refused
};
MORVEX_RECORD(ProviderImport);

struct BulkImportModelsRequest {
    std::map<std::string, ProviderImport> providers;  // a name given twice keeps its last value
};
MORVEX_RECORD(BulkImportModelsRequest);

// The upsert that one imported model becomes.
UpsertModelRegistryRequest to_upsert(const std::string& provider, const ModelImport& model);

struct DeletedAnswer {
    bool deleted = true;
};
MORVEX_RECORD(DeletedAnswer);

}  // namespace orvel_backend::models
