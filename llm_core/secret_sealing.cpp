#include "llm_core/secret_sealing.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "core/base64.hpp"
#include "core/env.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace llm_core::secrets {
namespace {

using orvel_backend::AppError;
using orvel_backend::Bytes;
using orvel_backend::ByteView;
using orvel_backend::Result;

constexpr std::string_view kDecryptionFailed = "Decryption failed (wrong key or corrupted data)";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string openssl_error_text() {
    auto code = ERR_get_error();
    if (code == 0) return "unknown cipher error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

// Set up AES-256-GCM for one direction with the key and a 12-byte nonce.
Result<CipherContext> cipher_context(ByteView key, ByteView nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (!context || key.size() != kKeyBytes || init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        init(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        auto reason = key.size() != kKeyBytes ? fmt::format("key must be {} bytes (got {})", kKeyBytes, key.size())
                                              : openssl_error_text();
        return std::unexpected(AppError::internal("Cipher init failed: " + reason));
    }
    return context;
}

// The first invalid UTF-8 sequence as "invalid utf-8 sequence of N bytes
// from index I", or "incomplete utf-8 byte sequence from index I" when the
// text ends inside a character.
std::optional<std::string> first_utf8_fault(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || (length == 2 && lead < 0xC2) || (length == 4 && lead > 0xF4))
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", index);
        for (std::size_t offset = 1; offset < length; ++offset) {
            if (index + offset >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", index);
            auto next = static_cast<unsigned char>(text[index + offset]);
            bool valid = (next & 0xC0) == 0x80;
            // Overlong forms, surrogates and code points past U+10FFFF are
            // refused at the second byte.
            if (offset == 1 && valid) {
                if (lead == 0xE0) valid = next >= 0xA0;
                else if (lead == 0xED) valid = next < 0xA0;
                else if (lead == 0xF0) valid = next >= 0x90;
                else if (lead == 0xF4) valid = next < 0x90;
            }
            if (!valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", offset, index);
        }
        index += length;
    }
    return std::nullopt;
}

}  // namespace

Result<Bytes> encryption_key() {
    auto value = orvel_backend::env::get("ENCRYPTION_KEY");
    if (!value || !orvel_backend::text::is_valid_utf8(*value))
        return std::unexpected(AppError::internal("ENCRYPTION_KEY not configured"));
    auto key = orvel_backend::base64::decode(*value);
    if (!key) return std::unexpected(AppError::internal("Invalid ENCRYPTION_KEY (not valid base64): " + key.error()));
    if (key->size() != kKeyBytes)
        return std::unexpected(AppError::internal(fmt::format("ENCRYPTION_KEY must be 32 bytes (got {})", key->size())));
    return std::move(*key);
}

Result<SealedSecret> encrypt_secret_string(std::string_view plaintext, ByteView key) {
    SealedSecret sealed{.ciphertext = {}, .nonce = orvel_backend::random_bytes(kNonceBytes)};
    auto context = TRY(cipher_context(key, sealed.nonce, true));
    auto input = orvel_backend::as_bytes(plaintext);
    sealed.ciphertext.resize(input.size() + kTagBytes);
    // The cipher takes lengths as int; larger texts go through in slices.
    constexpr std::size_t kSlice = 1u << 30;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += kSlice) {
        int produced = 0;
        auto slice = std::min(kSlice, input.size() - offset);
        if (EVP_EncryptUpdate(context.get(), sealed.ciphertext.data() + written, &produced, input.data() + offset,
                              static_cast<int>(slice)) != 1)
            return std::unexpected(AppError::internal("Encryption failed: " + openssl_error_text()));
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    if (EVP_EncryptFinal_ex(context.get(), sealed.ciphertext.data() + written, &produced) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            sealed.ciphertext.data() + input.size()) != 1)
        return std::unexpected(AppError::internal("Encryption failed: " + openssl_error_text()));
    return sealed;
}

Result<std::string> decrypt_secret_string(ByteView ciphertext, ByteView nonce, ByteView key) {
    // A nonce of another length would be accepted by the cipher and simply
    // fail the tag; refusing it first gives the same answer without the work.
    if (ciphertext.size() < kTagBytes || nonce.size() != kNonceBytes)
        return std::unexpected(AppError::internal(std::string(kDecryptionFailed)));
    auto context = TRY(cipher_context(key, nonce, false));
    auto body = ciphertext.first(ciphertext.size() - kTagBytes);
    Bytes tag(ciphertext.end() - kTagBytes, ciphertext.end());
    std::string plaintext(body.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    constexpr std::size_t kSlice = 1u << 30;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < body.size(); offset += kSlice) {
        int produced = 0;
        auto slice = std::min(kSlice, body.size() - offset);
        if (EVP_DecryptUpdate(context.get(), out + written, &produced, body.data() + offset, static_cast<int>(slice)) != 1)
            return std::unexpected(AppError::internal(std::string(kDecryptionFailed)));
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    // The final step compares the tag in constant time; until it succeeds the
    // decrypted bytes are not handed out.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &produced) != 1) {
        ERR_clear_error();
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::unexpected(AppError::internal(std::string(kDecryptionFailed)));
    }
    if (auto fault = first_utf8_fault(plaintext)) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::unexpected(AppError::internal("Decrypted data is not valid UTF-8: " + *fault));
    }
    return plaintext;
}

}  // namespace llm_core::secrets
