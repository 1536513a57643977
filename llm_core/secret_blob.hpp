#pragma once

// The secret part of a saved site login: user name, password and an
// optional TOTP seed, kept as one sealed JSON text so that the three are
// never stored or opened apart.

#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace llm_core::secrets {

struct SecretBlob {
    std::string username;
    std::string password;
    std::optional<std::string> totp_secret;  // absent or null: no TOTP; "" is kept as given
};
MORVEX_RECORD(SecretBlob);

// Compact JSON, keys in field order, totp_secret left out when none.
std::string encode_secret_blob(const SecretBlob& blob);

// Reads the installation key, opens the two columns and reads the blob. The
// key's and the opening's internal errors come back unchanged; a text that
// is no SecretBlob is the internal error "decode login blob: " followed by
// the reader's description (never the text itself).
orvel_backend::Result<SecretBlob> decrypt_secret(orvel_backend::ByteView encrypted_value,
                                                 orvel_backend::ByteView nonce);

}  // namespace llm_core::secrets
