// The provider key store against a real database: keys stored sealed and
// opened again, the provider-name table, the custom-endpoint rules, and the
// active provider following deletions.

#include "llm/llm_key_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace orvel_backend;
namespace keys = services::llm_key_service;

constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kOtherInstallationKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr std::string_view kApiKey = "sk-ant-api03-abcdefghijklmnop-WXYZ";

class LlmKeyStore : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = UserId(new_user());
    }

    Result<void> save(std::string_view provider, std::string_view key,
                      std::optional<std::string> base_url = {}, std::optional<std::string> model = {}) {
        auto connection = TRY(pool().acquire());
        return keys::save_key(*connection, user_, provider, std::string(key), std::move(base_url),
                              std::move(model));
    }
    template <class Operation>
    Result<void> on_connection(Operation operation) {
        auto connection = TRY(pool().acquire());
        return operation(*connection);
    }
    std::string active() {
        return value("SELECT coalesce(active_llm_provider, '<none>') FROM users WHERE user_id = $1",
                     user_.value);
    }

    support::ScopedEnv installation_key_{"ENCRYPTION_KEY", kInstallationKey};
    UserId user_{Uuid()};
};

bool contains(const db::Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(LlmKeyStore, KeysAreStoredSealedAndOpenAgainUnderTheSameKey) {
    ASSERT_TRUE(save("anthropic", kApiKey));
    auto rows = sql("SELECT provider, encrypted_key, nonce, key_hint FROM user_llm_keys WHERE user_id = $1",
                    user_.value);
    ASSERT_EQ(rows.size(), 1);
    auto row = rows.row(0);
    EXPECT_EQ(row.text("provider").value(), "claude");
    auto sealed = row.bytea("encrypted_key").value();
    auto nonce = row.bytea("nonce").value();
    EXPECT_EQ(sealed.size(), kApiKey.size() + 16);
    EXPECT_EQ(nonce.size(), 12u);
    EXPECT_FALSE(contains(sealed, kApiKey.substr(0, 8)));
    EXPECT_EQ(row.text("key_hint").value(), "****WXYZ");

    // Either spelling opens the one stored key.
    for (auto name : {"claude", "anthropic"}) {
        auto opened = keys::get_key(pool(), user_, name);
        ASSERT_TRUE(opened) << opened.error().fmt();
        ASSERT_TRUE(*opened) << name;
        EXPECT_EQ((*opened)->api_key, kApiKey);
        EXPECT_FALSE((*opened)->base_url);
    }

    // Another installation key cannot open it.
    support::ScopedEnv other("ENCRYPTION_KEY", kOtherInstallationKey);
    auto refused = keys::get_key(pool(), user_, "claude");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Decryption failed (wrong key or corrupted data)");
}

TEST_F(LlmKeyStore, SavingAgainReplacesTheRowWithAFreshSealing) {
    ASSERT_TRUE(save("openai", kApiKey));
    auto first = sql("SELECT encrypted_key, nonce, created_at::text AS created FROM user_llm_keys").row(0);
    ASSERT_TRUE(save("openai", kApiKey));
    auto rows = sql("SELECT encrypted_key, nonce, created_at::text AS created FROM user_llm_keys");
    ASSERT_EQ(rows.size(), 1);
    auto second = rows.row(0);
    EXPECT_NE(first.bytea("nonce").value(), second.bytea("nonce").value());
    EXPECT_NE(first.bytea("encrypted_key").value(), second.bytea("encrypted_key").value());
    EXPECT_EQ(first.text("created").value(), second.text("created").value());
}

TEST_F(LlmKeyStore, RefusesBadRequestsBeforeWritingAnything) {
    struct Case {
        const char* provider;
        std::optional<std::string> base_url;
        std::optional<std::string> model;
        const char* message;
    };
    for (const auto& [provider, base_url, model, message] : std::initializer_list<Case>{
             {"Claude", {}, {}, "Unknown provider: Claude"},
             {"google", {}, {}, "Unknown provider: google"},
             {"", {}, {}, "Unknown provider: "},
             {"groq", {}, "llama", "base_url/model are only valid for provider='custom', not 'groq'"},
             {"anthropic", "", {}, "base_url/model are only valid for provider='custom', not 'claude'"},
             {"custom", "", "m", "Custom provider requires both base_url and model"},
             {"custom", "http://127.0.0.1:8080/v1", {}, "Custom provider requires both base_url and model"},
         }) {
        auto result = save(provider, kApiKey, base_url, model);
        ASSERT_FALSE(result) << provider;
        EXPECT_EQ(result.error().kind(), error::ErrorKind::BadRequest) << provider;
        EXPECT_EQ(result.error().message(), message);
    }
    EXPECT_EQ(value("SELECT count(*) FROM user_llm_keys"), "0");

    ASSERT_TRUE(save("custom", kApiKey, "http://127.0.0.1:8080/v1", "qwen"));
    auto custom = keys::get_key(pool(), user_, "custom").value();
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->base_url, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(custom->model, "qwen");
}

TEST_F(LlmKeyStore, TheInstallationKeyIsNeededOnlyWhenThereIsSomethingToSealOrOpen) {
    ASSERT_TRUE(save("gemini", kApiKey));
    support::ScopedEnv unset("ENCRYPTION_KEY", nullptr);
    auto absent = keys::get_key(pool(), user_, "openai");
    ASSERT_TRUE(absent) << absent.error().fmt();
    EXPECT_FALSE(*absent);

    auto opened = keys::get_key(pool(), user_, "gemini");
    auto saved = save("openai", kApiKey);
    for (const AppError* error : {opened ? nullptr : &opened.error(), saved ? nullptr : &saved.error()}) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), error::ErrorKind::Internal);
        EXPECT_EQ(error->message(), "ENCRYPTION_KEY not configured");
    }
    EXPECT_EQ(value("SELECT string_agg(provider, ',') FROM user_llm_keys"), "gemini");
}

TEST_F(LlmKeyStore, AnAlteredSealedKeyIsRefused) {
    ASSERT_TRUE(save("mistral", kApiKey));
    sql("UPDATE user_llm_keys SET encrypted_key = set_byte(encrypted_key, 3, get_byte(encrypted_key, 3) # "
        "1)");
    auto opened = keys::get_key(pool(), user_, "mistral");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Decryption failed (wrong key or corrupted data)");
}

TEST_F(LlmKeyStore, DeletingClearsTheActiveProviderOnlyWhenItNamedTheDeletedOne) {
    ASSERT_TRUE(save("openai", kApiKey));
    ASSERT_TRUE(save("anthropic", kApiKey));
    ASSERT_TRUE(save("gemini", kApiKey));
    ASSERT_TRUE(
        on_connection([&](db::Connection& c) { return keys::set_active_provider(c, user_, "anthropic"); }));
    EXPECT_EQ(active(), "claude");

    auto listed = keys::list_keys(pool(), user_).value();
    std::vector<std::string> order;
    for (const auto& summary : listed) order.push_back(summary.provider);
    EXPECT_EQ(order, (std::vector<std::string>{"claude", "gemini", "openai"}));

    ASSERT_TRUE(on_connection([&](db::Connection& c) { return keys::delete_key(c, user_, "openai"); }));
    EXPECT_EQ(active(), "claude");
    ASSERT_TRUE(on_connection([&](db::Connection& c) { return keys::delete_key(c, user_, "anthropic"); }));
    EXPECT_EQ(active(), "<none>");
    EXPECT_EQ(value("SELECT string_agg(provider, ',') FROM user_llm_keys"), "gemini");
    // Nothing stored under the name: still no error.
    EXPECT_TRUE(on_connection([&](db::Connection& c) { return keys::delete_key(c, user_, "groq"); }));
    // A provider without a key may be active.
    ASSERT_TRUE(
        on_connection([&](db::Connection& c) { return keys::set_active_provider(c, user_, "groq"); }));
    EXPECT_EQ(active(), "groq");
    auto unknown =
        on_connection([&](db::Connection& c) { return keys::set_active_provider(c, user_, "foo"); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown provider: foo");
}

}  // namespace
