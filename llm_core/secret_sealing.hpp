#pragma once

// Sealing of the secrets the system keeps in its database (provider keys,
// integration credentials, site logins): AES-256-GCM under the
// installation's 32-byte key, a fresh 12-byte nonce per sealing, the 16-byte
// tag appended to the ciphertext, no associated data. Stored secrets depend
// on exactly this layout, so it must never change.

#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace llm_core::secrets {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

struct SealedSecret {
    orvel_backend::Bytes ciphertext;  // encrypted bytes followed by the tag
    orvel_backend::Bytes nonce;
};

// The installation key from ENCRYPTION_KEY (standard Base64 of 32 bytes),
// read and decoded on every call so a key placed by the desktop at start-up
// or changed later is the one used. Internal errors: "ENCRYPTION_KEY not
// configured", "Invalid ENCRYPTION_KEY (not valid base64): ...",
// "ENCRYPTION_KEY must be 32 bytes (got N)".
orvel_backend::Result<orvel_backend::Bytes> encryption_key();

orvel_backend::Result<SealedSecret> encrypt_secret_string(std::string_view plaintext, orvel_backend::ByteView key);

// Internal error "Decryption failed (wrong key or corrupted data)" for a wrong
// key, any altered byte, a ciphertext shorter than the tag or a nonce that is
// not 12 bytes; nothing is returned before the tag verified.
orvel_backend::Result<std::string> decrypt_secret_string(orvel_backend::ByteView ciphertext,
                                                         orvel_backend::ByteView nonce,
                                                         orvel_backend::ByteView key);

}  // namespace llm_core::secrets
