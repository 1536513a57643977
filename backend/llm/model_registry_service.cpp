#include "llm/model_registry_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "llm/provider_aliases.hpp"

namespace orvel_backend::services::model_registry_service {
namespace {

using models::ModelRegistryEntry;
using Micros = std::chrono::sys_time<std::chrono::microseconds>;

constexpr std::string_view kColumns =
    "id, user_id, provider, model_id, display_name, context_window, max_tokens, reasoning, "
    "cost_input_per_m, cost_output_per_m, cost_cache_read_per_m, cost_cache_write_per_m, "
    "requires_reasoning_content_on_assistant_messages, thinking_format, reasoning_effort_map, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

constexpr std::string_view kUpsert =
    "INSERT INTO user_model_registry (user_id, provider, model_id, display_name, context_window, max_tokens, "
    "reasoning, cost_input_per_m, cost_output_per_m, cost_cache_read_per_m, cost_cache_write_per_m, "
    "requires_reasoning_content_on_assistant_messages, thinking_format, reasoning_effort_map) "
    "VALUES ($1, $2, $3, $4, $5::int4, $6::int4, $7, $8::int8, $9::int8, $10::int8, $11::int8, $12, $13, "
    "$14::jsonb) "
    "ON CONFLICT (user_id, provider, model_id) DO UPDATE SET "
    "display_name = EXCLUDED.display_name, context_window = EXCLUDED.context_window, "
    "max_tokens = EXCLUDED.max_tokens, reasoning = EXCLUDED.reasoning, "
    "cost_input_per_m = EXCLUDED.cost_input_per_m, cost_output_per_m = EXCLUDED.cost_output_per_m, "
    "cost_cache_read_per_m = EXCLUDED.cost_cache_read_per_m, cost_cache_write_per_m = "
    "EXCLUDED.cost_cache_write_per_m, "
    "requires_reasoning_content_on_assistant_messages = "
    "EXCLUDED.requires_reasoning_content_on_assistant_messages, "
    "thinking_format = EXCLUDED.thinking_format, reasoning_effort_map = EXCLUDED.reasoning_effort_map, "
    "updated_at = now() "
    "RETURNING ";

template <class Int>
Result<std::optional<Int>> optional_integer(const db::Row& row, std::string_view column) {
    auto text = TRY(row.opt_text(column));
    if (!text) return std::optional<Int>();
    return std::optional<Int>(static_cast<Int>(TRY(row.int64(column))));
}

Result<ModelRegistryEntry> entry_from_row(const db::Row& row) {
    ModelRegistryEntry entry;
    entry.id = TRY(row.uuid("id"));
    entry.user_id = TRY(row.uuid("user_id"));
    entry.provider = TRY(row.text("provider"));
    entry.model_id = TRY(row.text("model_id"));
    entry.display_name = TRY(row.text("display_name"));
    entry.context_window = TRY(optional_integer<std::int32_t>(row, "context_window"));
    entry.max_tokens = TRY(optional_integer<std::int32_t>(row, "max_tokens"));
    entry.reasoning = TRY(row.boolean("reasoning"));
    entry.cost_input_per_m = TRY(optional_integer<std::int64_t>(row, "cost_input_per_m"));
    entry.cost_output_per_m = TRY(optional_integer<std::int64_t>(row, "cost_output_per_m"));
    entry.cost_cache_read_per_m = TRY(optional_integer<std::int64_t>(row, "cost_cache_read_per_m"));
    entry.cost_cache_write_per_m = TRY(optional_integer<std::int64_t>(row, "cost_cache_write_per_m"));
    entry.requires_reasoning_content_on_assistant_messages =
        TRY(row.boolean("requires_reasoning_content_on_assistant_messages"));
    entry.thinking_format = TRY(row.opt_text("thinking_format"));
    entry.reasoning_effort_map = TRY(row.opt_json("reasoning_effort_map"));
    entry.created_at = Micros(std::chrono::microseconds(TRY(row.int64("created_at"))));
    entry.updated_at = Micros(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return entry;
}

Result<ModelRegistryEntry> upsert_on(db::Connection& connection, UserId user,
                                     const models::UpsertModelRegistryRequest& request) {
    auto row = TRY(connection.query_one(
        std::string(kUpsert) + std::string(kColumns), user.value, request.provider, request.model_id,
        request.display_name, request.context_window, request.max_tokens, request.reasoning.value_or(false),
        request.cost_input_per_m, request.cost_output_per_m, request.cost_cache_read_per_m,
        request.cost_cache_write_per_m,
        request.requires_reasoning_content_on_assistant_messages.value_or(false), request.thinking_format,
        request.reasoning_effort_map));
    return entry_from_row(row);
}

// Every spelling of the provider's group that a registry row may carry: the
// name itself and each alias of the same canonical provider.
nlohmann::json provider_spellings(std::string_view provider) {
    nlohmann::json spellings = nlohmann::json::array({provider});
    auto canonical = llm::canonical_provider_name(provider);
    if (!canonical) return spellings;
    auto add_if_same = [&](std::string_view name) {
        if (name != provider && llm::canonical_provider_name(name) == canonical) spellings.push_back(name);
    };
    for (auto name : llm::kSupportedProviders) add_if_same(name);
    for (auto vendor_name : {std::string_view("anthropic"), std::string_view("google")})
        add_if_same(vendor_name);
    return spellings;
}

// The row of the model under the provider's group, an exact spelling first.
Result<std::optional<db::Row>> find_model_row(db::Connection& connection, UserId user,
                                              std::string_view select, std::string_view provider,
                                              std::string_view model_id) {
    return connection.query_opt(
        fmt::format("SELECT {} FROM user_model_registry WHERE user_id = $1 "
                    "AND provider IN (SELECT jsonb_array_elements_text($2::jsonb)) AND model_id = $3 "
                    "ORDER BY (provider = $4) DESC, provider LIMIT 1",
                    select),
        user.value, provider_spellings(provider), model_id, provider);
}

Result<std::optional<std::int64_t>> price_member(const nlohmann::json& prices, const char* key) {
    auto found = prices.find(key);
    if (found == prices.end() || found->is_null()) return std::optional<std::int64_t>();
    if (found->is_number_integer()) return std::optional<std::int64_t>(found->get<std::int64_t>());
    return std::unexpected(AppError::database(
        {fmt::format("model registry price `{}` is not an integer", key), {}, std::nullopt}));
}

}  // namespace

Result<std::vector<ModelRegistryEntry>> list_models(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->execute(
        fmt::format("SELECT {} FROM user_model_registry WHERE user_id = $1 ORDER BY provider, display_name",
                    kColumns),
        user.value));
    std::vector<ModelRegistryEntry> entries;
    for (const auto& row : rows.rows()) entries.push_back(TRY(entry_from_row(row)));
    return entries;
}

Result<ModelRegistryEntry> upsert_model(const db::Pool& pool, UserId user,
                                        const models::UpsertModelRegistryRequest& request) {
    auto connection = TRY(pool.acquire());
    return upsert_on(*connection, user, request);
}

Result<bool> delete_model(const db::Pool& pool, UserId user, const Uuid& id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute("DELETE FROM user_model_registry WHERE id = $1 AND user_id = $2",
                                          id, user.value));
    return result.affected() > 0;
}

Result<std::vector<ModelRegistryEntry>> import_models(const db::Pool& pool, UserId user,
                                                      const models::BulkImportModelsRequest& request) {
    auto connection = TRY(pool.acquire());
    std::vector<ModelRegistryEntry> stored;
    for (const auto& [provider, document] : request.providers)
        for (const auto& model : document.models)
            stored.push_back(TRY(upsert_on(*connection, user, models::to_upsert(provider, model))));
    return stored;
}

Result<std::int32_t> context_window_for(const db::Pool& pool, UserId user,
                                        std::optional<std::string_view> provider, std::string_view model,
                                        bool is_local, std::int32_t local_default) {
    const std::int32_t fallback = is_local ? local_default : kCloudDefaultContextWindow;
    if (!provider || model.empty()) return fallback;
    auto connection = TRY(pool.acquire());
    auto row = TRY(find_model_row(*connection, user, "context_window", *provider, model));
    if (!row) return fallback;
    auto window = TRY(optional_integer<std::int32_t>(*row, "context_window"));
    return window && *window > 0 ? *window : fallback;
}

Result<std::optional<CostRow>> cost_for(const db::Pool& pool, UserId user, std::string_view provider,
                                        std::string_view model_id) {
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(find_model_row(*connection, user,
                           "jsonb_build_object('input', cost_input_per_m, 'output', cost_output_per_m, "
                           "'cache_read', cost_cache_read_per_m, 'cache_write', cost_cache_write_per_m) "
                           "AS prices",
                           provider, model_id));
    if (!row) return std::optional<CostRow>();
    auto prices = TRY(row->json("prices"));
    return std::optional<CostRow>(CostRow{
        .input = TRY(price_member(prices, "input")),
        .output = TRY(price_member(prices, "output")),
        .cache_read = TRY(price_member(prices, "cache_read")),
        .cache_write = TRY(price_member(prices, "cache_write")),
    });
}

std::optional<std::int64_t> usage_cost_micros(const CostRow& prices, const TokenUsage& usage) {
    if (!prices.input || !prices.output) return std::nullopt;
    __int128 scaled = static_cast<__int128>(usage.input_tokens) * *prices.input +
                      static_cast<__int128>(usage.output_tokens) * *prices.output;
    if (prices.cache_read) scaled += static_cast<__int128>(usage.cache_read_tokens) * *prices.cache_read;
    if (prices.cache_write) scaled += static_cast<__int128>(usage.cache_write_tokens) * *prices.cache_write;
    constexpr __int128 kPerMillion = 1'000'000;
    __int128 rounded =
        scaled >= 0 ? (scaled + kPerMillion / 2) / kPerMillion : (scaled - kPerMillion / 2) / kPerMillion;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace orvel_backend::services::model_registry_service
