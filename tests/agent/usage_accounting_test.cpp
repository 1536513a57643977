// Turn usage and cost: the built-in price table and provider guess by model
// prefix, truncation per term, 64-bit totals that go past 32 bits, and the
// registry price on a real PostgreSQL taking precedence when it gives a cost.

#include "agent/usage_accounting.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
namespace usage = orvel_backend::agent::usage;
using agent::agentic_loop::TokenTotals;

TEST(UsagePrices, ModelPrefixChoosesPricesAndProviderCaseSensitively) {
    struct Case {
        const char* model;
        std::uint64_t input;
        std::uint64_t output;
        std::optional<std::string_view> provider;
    };
    for (auto [model, input, output, provider] : std::initializer_list<Case>{
             {"gpt", 2'500'000, 10'000'000, "openai"},
             {"gp", 0, 0, std::nullopt},
             {"claude-3-5-sonnet", 3'000'000, 15'000'000, "anthropic"},
             {"Claude-3", 0, 0, std::nullopt},
             {"gemini-2.0-flash", 1'250'000, 5'000'000, "google"},
             {"deepseek-chat", 0, 0, "deepseek"},
             {"deepsee", 0, 0, std::nullopt},
             {"", 0, 0, std::nullopt},
         }) {
        auto prices = usage::fallback_prices(model);
        EXPECT_EQ(prices.input_per_million, input) << model;
        EXPECT_EQ(prices.output_per_million, output) << model;
        EXPECT_EQ(usage::provider_for_model(model), provider) << model;
    }
}

TEST(UsagePrices, CostTruncatesEachTermAndSaturatesInsteadOfWrapping) {
    EXPECT_EQ(usage::estimate_cost_fallback("claude-3", 1'000, 500), 10'500u);
    EXPECT_EQ(usage::cost_micro_usd({1'000'000, 0}, 333, 0), 333u);
    EXPECT_EQ(usage::cost_micro_usd({1'000, 0}, 999, 0), 0u);
    EXPECT_EQ(usage::cost_micro_usd({1'000, 1'000}, 999, 999), 0u) << "each term truncates on its own";
    // Far beyond 32 bits of tokens, still exact.
    EXPECT_EQ(usage::estimate_cost_fallback("claude", 10'000'000'000ull, 0), 30'000'000'000ull);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(usage::cost_micro_usd({kMax, 0}, 2, 0), kMax / 1'000'000);
    EXPECT_EQ(usage::cost_micro_usd({kMax, kMax}, 2, 2), 2 * (kMax / 1'000'000));
}

TEST(UsageTotals, SumsPast32BitsWithoutWrapping) {
    TokenTotals totals;
    const usage::IterationUsage call{4'000'000'000u, 3'000'000'000u, 7, 9};
    usage::add_usage(totals, call);
    usage::add_usage(totals, call);
    EXPECT_EQ(totals.input_tokens, 8'000'000'000ull);
    EXPECT_EQ(totals.output_tokens, 6'000'000'000ull);
    EXPECT_EQ(totals.cache_creation_tokens, 14u);
    EXPECT_EQ(totals.cache_read_tokens, 18u);
    EXPECT_EQ(totals.total(), 14'000'000'000ull);
}

class TurnCost : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
    }
    void price(std::string_view provider, std::string_view model, std::optional<std::int64_t> input,
               std::optional<std::int64_t> output) {
        sql("INSERT INTO user_model_registry (user_id, provider, model_id, display_name, cost_input_per_m, "
            "cost_output_per_m) VALUES ($1, $2, $3, $3, $4, $5)",
            user_, std::string(provider), std::string(model), input, output);
    }
    std::uint64_t cost(std::string_view model, std::uint64_t input, std::uint64_t output,
                       std::optional<Uuid> session = Uuid::new_v4()) {
        TokenTotals totals;
        totals.input_tokens = input;
        totals.output_tokens = output;
        return usage::estimate_turn_cost(pool(), UserId(user_), session, model, totals);
    }
    Uuid user_;
};

TEST_F(TurnCost, RegistryPriceWinsWhenItGivesACostElseTheTableDecides) {
    price("anthropic", "claude-registered", 1'000'000, 2'000'000);
    price("anthropic", "claude-unpriced", std::nullopt, std::nullopt);
    price("anthropic", "claude-free", 0, 0);
    price("deepseek", "deepseek-chat", 270'000, 1'100'000);

    EXPECT_EQ(cost("claude-registered", 1'000, 500), 2'000u);
    EXPECT_EQ(cost("claude-registered", 5'000'000'000ull, 0), 5'000'000'000ull) << "64-bit token totals";
    EXPECT_EQ(cost("claude-unpriced", 1'000, 500), 10'500u);
    EXPECT_EQ(cost("claude-free", 1'000, 500), 10'500u);
    EXPECT_EQ(cost("claude-unknown", 1'000, 500), 10'500u) << "no row";
    EXPECT_EQ(cost("deepseek-chat", 1'000'000, 1'000'000), 1'370'000u);
    EXPECT_EQ(cost("deepseek-other", 1'000'000, 1'000'000), 0u);
    EXPECT_EQ(cost("claude-registered", 1'000, 500, std::nullopt), 10'500u)
        << "without a session only the table";
}

TEST_F(TurnCost, FailedRegistryReadIsLoggedAndTheTableDecides) {
    price("anthropic", "claude-registered", 1'000'000, 2'000'000);
    sql("ALTER TABLE user_model_registry RENAME TO user_model_registry_gone");
    support::LogCapture log;
    EXPECT_EQ(cost("claude-registered", 1'000, 500), 10'500u);
    EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::agent::loop",
                             "model registry cost lookup failed; using hardcoded estimate"))
        << log.dump();
}

}  // namespace
