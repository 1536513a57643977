#include "llm_core/secret_blob.hpp"

#include "core/record_codec.hpp"
#include "llm_core/secret_sealing.hpp"

namespace llm_core::secrets {

// clang-format off

MORVEX_RECORD_FIELDS(SecretBlob,
    required("username", &R::username),
    required("password", &R::password),
    optional("totp_secret", &R::totp_secret).omit_when_absent())

// clang-format on

namespace {

// The reader quotes an unexpected string value in its description, and that
// value may be the password; only its kind stays.
std::string without_quoted_text(std::string_view description) {
    std::string cleaned;
    bool in_quote = false;
    bool escaped = false;
    for (char c : description) {
        if (in_quote) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_quote = false;
                cleaned += "\"(text omitted)\"";
            }
            continue;
        }
        if (c == '"') {
            in_quote = true;
            continue;
        }
        cleaned += c;
    }
    return cleaned;
}

}  // namespace

std::string encode_secret_blob(const SecretBlob& blob) {
    return orvel_backend::record::write(blob);
}

orvel_backend::Result<SecretBlob> decrypt_secret(orvel_backend::ByteView encrypted_value,
                                                 orvel_backend::ByteView nonce) {
    auto key = TRY(encryption_key());
    auto text = TRY(decrypt_secret_string(encrypted_value, nonce, key));
    auto blob = orvel_backend::record::read<SecretBlob>(text);
    if (!blob)
        return std::unexpected(orvel_backend::AppError::internal(
            "decode login blob: " + without_quoted_text(blob.error().message())));
    return std::move(*blob);
}

}  // namespace llm_core::secrets
