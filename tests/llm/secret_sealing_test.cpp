#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "llm_core/secret_sealing.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace llm_core::secrets;
using orvel_backend::Bytes;

Bytes key_of(std::uint8_t fill) {
    return Bytes(kKeyBytes, fill);
}

std::string error_of(const auto& result) {
    return result ? std::string("<no error>") : result.error().message();
}

TEST(SecretSealing, RoundTripsTextsOfEveryShape) {
    for (std::string text : {std::string(), std::string("0123456789"), std::string("Grüße, 東京 🚀"),
                             std::string(100'000, 'x')}) {
        auto sealed = encrypt_secret_string(text, key_of(7));
        ASSERT_TRUE(sealed) << error_of(sealed);
        EXPECT_EQ(sealed->ciphertext.size(), text.size() + kTagBytes);
        EXPECT_EQ(sealed->nonce.size(), kNonceBytes);
        auto opened = decrypt_secret_string(sealed->ciphertext, sealed->nonce, key_of(7));
        ASSERT_TRUE(opened) << error_of(opened);
        EXPECT_EQ(*opened, text);
    }
}

TEST(SecretSealing, SealingTwiceDrawsFreshNonces) {
    auto first = encrypt_secret_string("same text", key_of(1));
    auto second = encrypt_secret_string("same text", key_of(1));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ciphertext, second->ciphertext);
}

// Every way a stored secret can be wrong opens to the same refusal, and none
// hands out bytes.
TEST(SecretSealing, RefusesEveryTamperingWithOneMessage) {
    auto sealed = encrypt_secret_string("sk-ant-secret", key_of(3));
    ASSERT_TRUE(sealed);
    struct Case {
        const char* name;
        Bytes ciphertext;
        Bytes nonce;
        Bytes key;
    };
    auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    const auto& c = sealed->ciphertext;
    const auto& n = sealed->nonce;
    std::vector<Case> cases = {
        {"other key", c, n, key_of(4)},
        {"first ciphertext byte", flipped(c, 0), n, key_of(3)},
        {"last tag byte", flipped(c, c.size() - 1), n, key_of(3)},
        {"nonce bit", c, flipped(n, 5), key_of(3)},
        {"ciphertext of 15 bytes", Bytes(c.begin(), c.begin() + 15), n, key_of(3)},
        {"empty ciphertext", Bytes(), n, key_of(3)},
        {"nonce of 11 bytes", c, Bytes(n.begin(), n.begin() + 11), key_of(3)},
        {"nonce of 13 bytes", c, [&] { auto longer = n; longer.push_back(0); return longer; }(), key_of(3)},
    };
    for (const auto& test : cases) {
        auto opened = decrypt_secret_string(test.ciphertext, test.nonce, test.key);
        EXPECT_EQ(error_of(opened), "Decryption failed (wrong key or corrupted data)") << test.name;
    }
}

TEST(SecretSealing, BytesThatAreNotTextOpenToTheUtf8Refusal) {
    auto sealed = encrypt_secret_string(std::string("ok\xff\xfe", 4), key_of(9));
    ASSERT_TRUE(sealed);
    auto opened = decrypt_secret_string(sealed->ciphertext, sealed->nonce, key_of(9));
    EXPECT_EQ(error_of(opened), "Decrypted data is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(SecretSealing, ReadsTheInstallationKeyStrictly) {
    auto good = orvel_backend::base64::encode(orvel_backend::ByteView(key_of(5)));
    auto sixteen = orvel_backend::base64::encode(orvel_backend::ByteView(Bytes(16, 1)));
    struct Case {
        const char* value;  // nullptr: unset
        std::string expected_prefix;
    };
    std::string padded_newline = good + "\n";
    std::string unpadded = good.substr(0, good.size() - 1);
    std::string url_safe(43, '-');
    url_safe.push_back('=');
    std::vector<Case> cases = {
        {nullptr, "ENCRYPTION_KEY not configured"},
        {"", "ENCRYPTION_KEY must be 32 bytes (got 0)"},
        {padded_newline.c_str(), "Invalid ENCRYPTION_KEY (not valid base64): "},
        {unpadded.c_str(), "Invalid ENCRYPTION_KEY (not valid base64): "},
        {url_safe.c_str(), "Invalid ENCRYPTION_KEY (not valid base64): "},
        {sixteen.c_str(), "ENCRYPTION_KEY must be 32 bytes (got 16)"},
    };
    for (const auto& test : cases) {
        support::ScopedEnv env("ENCRYPTION_KEY", test.value);
        auto key = encryption_key();
        EXPECT_TRUE(error_of(key).starts_with(test.expected_prefix))
            << (test.value ? test.value : "<unset>") << ": " << error_of(key);
    }
    support::ScopedEnv env("ENCRYPTION_KEY", good);
    auto key = encryption_key();
    ASSERT_TRUE(key) << error_of(key);
    EXPECT_EQ(*key, key_of(5));
}

}  // namespace
