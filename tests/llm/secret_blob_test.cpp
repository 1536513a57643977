// A saved login's sealed secret: written compactly, opened strictly, and a
// text that is no login never echoed into the error.

#include "llm_core/secret_blob.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "llm_core/secret_sealing.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace llm_core::secrets;

constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

orvel_backend::Result<SecretBlob> seal_and_open(std::string_view text) {
    auto key = encryption_key().value();
    auto sealed = encrypt_secret_string(text, key).value();
    return decrypt_secret(sealed.ciphertext, sealed.nonce);
}

TEST(SecretBlob, WritesTheTotpSeedOnlyWhenThereIsOne) {
    EXPECT_EQ(encode_secret_blob({"ann", "pw", std::nullopt}), R"({"username":"ann","password":"pw"})");
    EXPECT_EQ(encode_secret_blob({"ann", "pw", ""}),
              R"({"username":"ann","password":"pw","totp_secret":""})");
}

TEST(SecretBlob, OpensEveryFormTheReaderAccepts) {
    support::ScopedEnv key("ENCRYPTION_KEY", kInstallationKey);
    struct Case {
        const char* text;
        std::optional<std::string> totp;
    };
    for (const auto& [text, totp] : std::initializer_list<Case>{
             {R"({"username":"ann","password":"pw"})", std::nullopt},
             {R"({"username":"ann","password":"pw","totp_secret":null})", std::nullopt},
             {R"({"username":"ann","password":"pw","totp_secret":"JBSWY3DP","site":"x"})", "JBSWY3DP"},
             {R"({"username":"ann","password":"pw","totp_secret":""} )", ""},
             {R"(["ann","pw"])", std::nullopt},
         }) {
        auto blob = seal_and_open(text);
        ASSERT_TRUE(blob) << text << ": " << blob.error().fmt();
        EXPECT_EQ(blob->username, "ann") << text;
        EXPECT_EQ(blob->password, "pw") << text;
        EXPECT_EQ(blob->totp_secret, totp) << text;
    }
}

TEST(SecretBlob, RefusesTextsThatAreNoLoginWithoutQuotingThem) {
    support::ScopedEnv key("ENCRYPTION_KEY", kInstallationKey);
    struct Case {
        const char* text;
        const char* named;  // what the description must mention
    };
    for (const auto& [text, named] : std::initializer_list<Case>{
             {R"({"username":"ann"})", "password"},
             {R"({"username":"ann","password":"pw","password":"pw2"})", "password"},
             {R"({"username":"ann","password":7})", "password"},
             {R"({"username":"ann","password":"pw"} x)", "line 1"},
             {R"("hunter2-secret")", "decode login blob: "},
         }) {
        auto blob = seal_and_open(text);
        ASSERT_FALSE(blob) << text;
        const auto& message = blob.error().message();
        EXPECT_TRUE(message.starts_with("decode login blob: ")) << message;
        EXPECT_NE(message.find(named), std::string::npos) << message;
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    }

    support::ScopedEnv no_key("ENCRYPTION_KEY", nullptr);
    auto missing = decrypt_secret({}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "ENCRYPTION_KEY not configured");
}

}  // namespace
