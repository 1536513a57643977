#include "agent/usage_accounting.hpp"

#include <array>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "llm/model_registry_service.hpp"

namespace orvel_backend::agent::usage {

namespace {

struct PrefixRow {
    std::string_view prefix;
    Prices prices;
    std::optional<std::string_view> provider;
};

constexpr std::array<PrefixRow, 4> kPrefixTable{{
    {"claude", {3'000'000, 15'000'000}, "anthropic"},
    {"gpt", {2'500'000, 10'000'000}, "openai"},
    {"gemini", {1'250'000, 5'000'000}, "google"},
    {"deepseek", {0, 0}, "deepseek"},
}};

const PrefixRow* row_for(std::string_view model_id) {
    for (const auto& row : kPrefixTable)
        if (model_id.starts_with(row.prefix)) return &row;
    return nullptr;
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_product(std::uint64_t left, std::uint64_t right) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(left, right, &product) ? kMax : product;
}

std::uint64_t saturating_sum(std::uint64_t left, std::uint64_t right) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(left, right, &sum) ? kMax : sum;
}

// Registry prices are signed; a negative one is not a price and counts nothing.
std::uint64_t registry_price(const std::optional<std::int64_t>& price) {
    return price && *price > 0 ? static_cast<std::uint64_t>(*price) : 0;
}

}  // namespace

void add_usage(agentic_loop::TokenTotals& totals, const IterationUsage& usage) {
    totals.input_tokens = saturating_sum(totals.input_tokens, usage.input_tokens);
    totals.output_tokens = saturating_sum(totals.output_tokens, usage.output_tokens);
    totals.cache_creation_tokens =
        saturating_sum(totals.cache_creation_tokens, usage.cache_creation_input_tokens);
    totals.cache_read_tokens = saturating_sum(totals.cache_read_tokens, usage.cache_read_input_tokens);
}

Prices fallback_prices(std::string_view model_id) {
    auto row = row_for(model_id);
    return row ? row->prices : Prices{};
}

std::optional<std::string_view> provider_for_model(std::string_view model_id) {
    auto row = row_for(model_id);
    return row ? row->provider : std::nullopt;
}

std::uint64_t cost_micro_usd(const Prices& prices, std::uint64_t input_tokens, std::uint64_t output_tokens) {
    return saturating_sum(saturating_product(prices.input_per_million, input_tokens) / 1'000'000,
                          saturating_product(prices.output_per_million, output_tokens) / 1'000'000);
}

std::uint64_t estimate_cost_fallback(std::string_view model_id, std::uint64_t input_tokens,
                                     std::uint64_t output_tokens) {
    return cost_micro_usd(fallback_prices(model_id), input_tokens, output_tokens);
}

std::uint64_t estimate_turn_cost(const db::Pool& pool, UserId user, const std::optional<Uuid>& session_id,
                                 std::string_view model_id, const agentic_loop::TokenTotals& totals) {
    auto fallback = estimate_cost_fallback(model_id, totals.input_tokens, totals.output_tokens);
    if (!session_id) return fallback;
    auto provider = provider_for_model(model_id);
    if (!provider) return fallback;

    std::uint64_t registry_cost = 0;
    auto row = services::model_registry_service::cost_for(pool, user, *provider, model_id);
    if (!row) {
        log::emit(log::Level::Warn, "orvel_backend::agent::loop",
                  "model registry cost lookup failed; using hardcoded estimate",
                  {log::field("error", row.error().message()), log::field("model", model_id)});
    } else if (*row) {
        Prices prices{registry_price((*row)->input), registry_price((*row)->output)};
        registry_cost = cost_micro_usd(prices, totals.input_tokens, totals.output_tokens);
    }
    return registry_cost != 0 ? registry_cost : fallback;
}

}  // namespace orvel_backend::agent::usage
