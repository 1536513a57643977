// The model registry: its routes and import over HTTP, and the agent's two
// lookups in it (a conversation's context window, a model's prices) against
// a real database.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "llm/model_registry_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace registry = services::model_registry_service;

constexpr std::string_view kRoute = "/api/settings/models";
constexpr std::string_view kImport = "/api/settings/models/import";
constexpr std::string_view kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";

class ModelRegistry : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
        ASSERT_EQ(client().get(kRoute).status, 200);  // the default user's row, seeded
    }

    json entries() const { return client().get(kRoute).json(); }
    json entry(std::string_view provider, std::string_view model_id) const {
        for (const auto& found : entries())
            if (found["provider"] == provider && found["model_id"] == model_id) return found;
        return nullptr;
    }
    json put(const json& body) const {
        auto answer = client().send_json("PUT", kRoute, body);
        EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
        return answer.json();
    }
    json import(const json& providers) const {
        auto answer = client().send_json("POST", kImport, {{"providers", providers}});
        EXPECT_EQ(answer.status, 200) << providers << ": " << answer.body;
        return answer.json();
    }
    UserId user() const { return UserId(uuid(kDefaultUser)); }
};

TEST_F(ModelRegistry, EveryNewUserStartsWithTheFiveBuiltInModels) {
    auto listed = entries();
    std::vector<std::string> names;
    for (const auto& found : listed) names.push_back(found["display_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Claude Sonnet 4", "DeepSeek V4 Flash", "DeepSeek V4 Pro",
                                               "Gemini 2.5 Pro", "GPT-4o"}));
    auto claude = listed[0];
    EXPECT_EQ(claude["provider"], "anthropic");
    EXPECT_EQ(claude["context_window"], 200000);
    EXPECT_EQ(claude["cost_cache_write_per_m"], 3750000);
    EXPECT_EQ(claude["reasoning_effort_map"], json({{"low", "low"}, {"medium", "medium"}, {"high", "high"}}));
    std::vector<std::string> keys;
    const auto as_sent = nlohmann::ordered_json::parse(client().get(kRoute).body);
    for (const auto& item : as_sent[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "id", "user_id", "provider", "model_id", "display_name", "context_window", "max_tokens",
                  "reasoning", "cost_input_per_m", "cost_output_per_m", "cost_cache_read_per_m",
                  "cost_cache_write_per_m", "requires_reasoning_content_on_assistant_messages",
                  "thinking_format", "reasoning_effort_map", "created_at", "updated_at"}));
    EXPECT_TRUE(listed[4]["thinking_format"].is_null());

    query_value(main_pool(), "DELETE FROM users WHERE user_id = $1::uuid RETURNING 1", kDefaultUser);
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_model_registry"), "0") << "cascade";
}

TEST_F(ModelRegistry, AnUpsertReplacesEveryValueAndKeepsTheEntry) {
    auto before = entry("openai", "gpt-4o");
    auto after = put({{"provider", "openai"}, {"model_id", "gpt-4o"}, {"display_name", "GPT-4o (mine)"}});
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["created_at"], before["created_at"]);
    EXPECT_NE(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT updated_at > created_at FROM user_model_registry WHERE id = $1::uuid",
                          after["id"].get<std::string>()),
              "t");
    for (auto cleared :
         {"context_window", "max_tokens", "cost_input_per_m", "cost_output_per_m", "cost_cache_read_per_m",
          "cost_cache_write_per_m", "thinking_format", "reasoning_effort_map"})
        EXPECT_TRUE(after[cleared].is_null()) << cleared;
    EXPECT_EQ(after["reasoning"], false);
    EXPECT_EQ(entry("openai", "gpt-4o"), after);

    auto odd = put({{"provider", " "},
                    {"model_id", "m"},
                    {"display_name", "d"},
                    {"context_window", -5},
                    {"cost_input_per_m", -1},
                    {"reasoning_effort_map", json::array({1, "two"})}});
    EXPECT_EQ(odd["context_window"], -5) << "stored as sent";
    EXPECT_EQ(odd["cost_input_per_m"], -1);
    EXPECT_EQ(odd["reasoning_effort_map"], json::array({1, "two"}));
}

TEST_F(ModelRegistry, AnUpsertNeedsItsThreeNames) {
    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::vector<Case>{
             {{{"provider", ""}, {"model_id", ""}, {"display_name", ""}}, "provider is required"},
             {{{"provider", "p"}, {"model_id", ""}, {"display_name", "d"}}, "model_id is required"},
             {{{"provider", "p"}, {"model_id", "m"}, {"display_name", ""}}, "display_name is required"},
         }) {
        expect_error(client().send_json("PUT", kRoute, body), 400, "BAD_REQUEST", message, body.dump());
    }
    for (const json& body :
         {json({{"provider", "p"}, {"model_id", "m"}}),
          json({{"provider", "p"}, {"model_id", "m"}, {"display_name", "d"}, {"cost_input_per_m", 1.5}}),
          json({{"provider", "p"},
                {"model_id", "m"},
                {"display_name", "d"},
                {"context_window", 3000000000LL}})}) {
        EXPECT_EQ(client().send_json("PUT", kRoute, body).status, 422) << body;
    }
    EXPECT_EQ(entries().size(), 5u);
}

TEST_F(ModelRegistry, DeletingAnEntryClearsTheCloudModelChosenFromIt) {
    const std::string id = entry("google", "gemini-2.5-pro")["id"];
    query_value(main_pool(),
                "UPDATE users SET active_cloud_model_id = $2::uuid WHERE user_id = $1::uuid RETURNING 1",
                kDefaultUser, id);

    {
        support::ScopedEnv other("ORVEL_USER_ID", std::string(kStranger));
        expect_error(client().request("DELETE", std::string(kRoute) + "/" + id), 404, "NOT_FOUND",
                     "not found", "another user's entry");
    }
    EXPECT_EQ(client().request("DELETE", std::string(kRoute) + "/not-a-uuid").status, 400);
    EXPECT_EQ(client().request("DELETE", std::string(kImport)).status, 405) << "the import path is not an id";

    auto deleted = client().request("DELETE", std::string(kRoute) + "/" + id);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.json(), json({{"deleted", true}}));
    EXPECT_EQ(query_value(main_pool(), "SELECT active_cloud_model_id FROM users WHERE user_id = $1::uuid",
                          kDefaultUser),
              "");
    expect_error(client().request("DELETE", std::string(kRoute) + "/" + id), 404, "NOT_FOUND", "not found",
                 "again");
}

// Dollars per million tokens become micro-dollars exactly as written.
TEST_F(ModelRegistry, ImportedPricesKeepTheirDecimalsExactly) {
    struct Case {
        json dollars;
        std::int64_t micro_dollars;
    };
    const std::vector<Case> cases = {
        {4.1, 4'100'000},
        {2.01, 2'010'000},
        {1.001, 1'001'000},
        {0.14, 140'000},
        {1.74, 1'740'000},
        {3, 3'000'000},
        {0, 0},
        {0.000001, 1},
        {123456.789012, 123'456'789'012},
        {0.1234564, 123'456},
        {0.1234565, 123'457},
        {0.0000005, 1},
        {0.0000004, 0},
        {1.5e-3, 1'500},
        {2e3, 2'000'000'000},
        {9223372036854LL, 9'223'372'036'854'000'000},
    };
    json models = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i)
        models.push_back(
            {{"id", "m" + std::to_string(i)}, {"cost", {{"input", cases[i].dollars}, {"output", 0.28}}}});
    auto stored = import({{"table", {{"models", models}}}});
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(stored[i]["cost_input_per_m"], cases[i].micro_dollars) << cases[i].dollars.dump();
        EXPECT_EQ(stored[i]["cost_output_per_m"], 280'000);
        EXPECT_TRUE(stored[i]["cost_cache_read_per_m"].is_null());
    }
    EXPECT_EQ(entry("table", "m0")["cost_input_per_m"], 4'100'000);
}

TEST_F(ModelRegistry, AnImportWithABadPriceIsRefusedWhole) {
    for (const json& cost :
         {json({{"input", -0.5}, {"output", 1}}), json({{"input", -1}, {"output", 1}}),
          json({{"input", "4.1"}, {"output", 1}}), json({{"input", 1e20}, {"output", 1}}),
          json({{"input", 9223372036855LL}, {"output", 1}}), json({{"input", nullptr}, {"output", 1}}),
          json({{"input", 1.74}}), json({{"input", 1}, {"output", 1}, {"cache_read", true}})}) {
        json providers = {{"good", {{"models", {{{"id", "fine"}, {"cost", {{"input", 1}, {"output", 2}}}}}}}},
                          {"zbad", {{"models", {{{"id", "bad"}, {"cost", cost}}}}}}};
        auto answer = client().send_json("POST", kImport, {{"providers", providers}});
        EXPECT_EQ(answer.status, 422) << cost << ": " << answer.body;
    }
    EXPECT_EQ(entries().size(), 5u) << "nothing of a refused document is stored";
}

TEST_F(ModelRegistry, AnImportStoresModelsAndNothingElse) {
    expect_error(client().send_json("POST", kImport, {{"providers", json::object()}}), 400, "BAD_REQUEST",
                 "providers object is empty", "empty");
    EXPECT_EQ(import({{"bare", json::object()}}), json::array());
    EXPECT_EQ(client().send_json("POST", kImport, {{"providers", {{"p", {{"models", nullptr}}}}}}).status,
              422);

    auto stored = import({{"deepseek",
                           {{"base_url", "https://api.example.test"},
                            {"api", "openai-completions"},
                            {"api_key", "sk-should-never-be-stored-0000"},
                            {"models",
                             {{{"id", "deepseek-v4-flash"},
                               {"context_window", 64000},
                               {"reasoning", true},
                               {"compat",
                                {{"requires_reasoning_content_on_assistant_messages", true},
                                 {"thinking_format", "deepseek"},
                                 {"reasoning_effort_map", {{"high", "max"}}}}}},
                              {{"id", "deepseek-chat"}, {"name", ""}}}}}}});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], entry("deepseek", "deepseek-v4-flash")["id"])
        << "the built-in entry was replaced";
    EXPECT_EQ(stored[0]["display_name"], "deepseek-v4-flash") << "no name: the id";
    EXPECT_EQ(stored[0]["context_window"], 64000);
    EXPECT_TRUE(stored[0]["cost_input_per_m"].is_null()) << "no cost: no prices";
    EXPECT_EQ(stored[0]["requires_reasoning_content_on_assistant_messages"], true);
    EXPECT_EQ(stored[0]["reasoning_effort_map"], json({{"high", "max"}}));
    EXPECT_EQ(stored[1]["display_name"], "") << "an empty name is a name";
    EXPECT_EQ(stored[1]["reasoning"], false);
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_llm_keys"), "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_local_providers"), "0");
    EXPECT_EQ(entries().size(), 6u) << "entries the document leaves out stay";
}

// Conversations store the key names "claude" and "gemini"; the built-in
// entries use the vendor names. Both must find the same entry.
TEST_F(ModelRegistry, ContextWindowsAreFoundThroughTheProviderAliases) {
    put({{"provider", "anthropic"},
         {"model_id", "claude-opus"},
         {"display_name", "Opus"},
         {"context_window", 190000}});
    put({{"provider", "openai"}, {"model_id", "zero"}, {"display_name", "Zero"}, {"context_window", 0}});
    put({{"provider", "acme"}, {"model_id", "rocket"}, {"display_name", "Rocket"}, {"context_window", 4096}});
    struct Case {
        std::optional<std::string_view> provider;
        std::string_view model;
        bool is_local;
        std::int32_t window;
    };
    for (const auto& [provider, model, is_local, window] : std::vector<Case>{
             {"gemini", "gemini-2.5-pro", false, 1048576},
             {"google", "gemini-2.5-pro", false, 1048576},
             {"claude", "claude-opus", false, 190000},
             {"anthropic", "claude-opus", false, 190000},
             {"acme", "rocket", false, 4096},
             {"Acme", "rocket", false, 200000},
             {"gemini", "GEMINI-2.5-PRO", false, 200000},
             {"openai", "zero", false, 200000},
             {"openai", "zero", true, 32768},
             {"openai", "unknown", false, 200000},
             {"claude", "", false, 200000},
             {std::nullopt, "gemini-2.5-pro", true, 32768},
             {std::nullopt, "gemini-2.5-pro", false, 200000},
         }) {
        auto found = registry::context_window_for(main_pool(), user(), provider, model, is_local,
                                                  registry::kLocalDefaultContextWindow);
        ASSERT_TRUE(found) << found.error().fmt();
        EXPECT_EQ(*found, window) << provider.value_or("<none>") << " " << model << " local " << is_local;
    }

    // An entry spelt as asked wins over its alias.
    put({{"provider", "gemini"},
         {"model_id", "gemini-2.5-pro"},
         {"display_name", "Mine"},
         {"context_window", 500}});
    EXPECT_EQ(
        registry::context_window_for(main_pool(), user(), "gemini", "gemini-2.5-pro", false, 32768).value(),
        500);
    EXPECT_EQ(
        registry::context_window_for(main_pool(), user(), "google", "gemini-2.5-pro", false, 32768).value(),
        1048576);
}

TEST_F(ModelRegistry, UsageIsPricedFromTheKnownRows) {
    put({{"provider", "acme"}, {"model_id", "free"}, {"display_name", "Free"}});
    auto prices = [&](std::string_view provider, std::string_view model) {
        auto found = registry::cost_for(main_pool(), user(), provider, model);
        EXPECT_TRUE(found) << found.error().fmt();
        return found ? *found : std::nullopt;
    };
    auto claude = prices("claude", "claude-sonnet-4-20250514");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->input, 3'000'000);
    EXPECT_EQ(claude->output, 15'000'000);
    EXPECT_EQ(claude->cache_read, 300'000);
    EXPECT_EQ(claude->cache_write, 3'750'000);
    EXPECT_FALSE(prices("claude", "claude-unknown"));
    auto free = prices("acme", "free");
    ASSERT_TRUE(free);
    EXPECT_FALSE(free->input || free->output || free->cache_read || free->cache_write);

    struct Case {
        std::string_view provider;
        std::string_view model;
        registry::TokenUsage usage;
        std::optional<std::int64_t> micro_dollars;
    };
    for (const auto& [provider, model, usage, micro_dollars] : std::vector<Case>{
             {"anthropic", "claude-sonnet-4-20250514", {1000, 500, 0, 0}, 10'500},
             {"claude", "claude-sonnet-4-20250514", {1000, 500, 2000, 100}, 11'475},
             {"deepseek", "deepseek-v4-flash", {1'000'000, 0, 0, 0}, 140'000},
             {"gemini", "gemini-2.5-pro", {3, 1, 0, 0}, 9},
             {"openai", "gpt-4o", {1, 0, 0, 0}, 3},
             {"acme", "free", {1000, 1000, 0, 0}, std::nullopt},
         }) {
        auto row = prices(provider, model);
        ASSERT_TRUE(row) << model;
        EXPECT_EQ(registry::usage_cost_micros(*row, usage), micro_dollars) << provider << " " << model;
    }
}

}  // namespace
}  // namespace app_test
