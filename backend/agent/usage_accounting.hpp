#pragma once

// What a turn's model calls cost: the provider's reported usage added to the
// turn's totals, and the turn's cost in micro-dollars from the user's model
// registry or, failing that, a built-in price table. Totals and costs are
// 64-bit so that neither the sums nor the spend caps compared with them can
// wrap in a long turn.

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/turn_state.hpp"
#include "core/ids.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::usage {

// One model call's usage as the provider's last usage item reported it.
struct IterationUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    std::uint32_t cache_read_input_tokens = 0;
};

void add_usage(agentic_loop::TokenTotals& totals, const IterationUsage& usage);

struct Prices {
    std::uint64_t input_per_million = 0;
    std::uint64_t output_per_million = 0;
};

// The built-in table by case-sensitive model-id prefix ("claude", "gpt",
// "gemini"); anything else costs nothing.
Prices fallback_prices(std::string_view model_id);
// "anthropic", "openai", "google" or "deepseek" by the same kind of prefix.
std::optional<std::string_view> provider_for_model(std::string_view model_id);

// price × tokens ÷ 1 000 000 per term, each product saturating at the
// largest 64-bit value before the truncating division; the sum saturates too.
std::uint64_t cost_micro_usd(const Prices& prices, std::uint64_t input_tokens, std::uint64_t output_tokens);
std::uint64_t estimate_cost_fallback(std::string_view model_id, std::uint64_t input_tokens,
                                     std::uint64_t output_tokens);

// The turn's cost so far: the registry's price for the model when it gives a
// non-zero cost, else the built-in table. Without a session, or for a model
// whose provider is unknown, only the table is asked. A failed registry read
// is logged and the table decides. Cache tokens are not priced.
std::uint64_t estimate_turn_cost(const db::Pool& pool, UserId user, const std::optional<Uuid>& session_id,
                                 std::string_view model_id, const agentic_loop::TokenTotals& totals);

}  // namespace orvel_backend::agent::usage
