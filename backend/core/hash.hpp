#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace orvel_backend::hash {

Bytes sha256(ByteView data);
Bytes sha384(ByteView data);
Bytes sha512(ByteView data);
inline Bytes sha256(std::string_view text) {
    return sha256(as_bytes(text));
}
inline Bytes sha384(std::string_view text) {
    return sha384(as_bytes(text));
}
inline Bytes sha512(std::string_view text) {
    return sha512(as_bytes(text));
}

// HMAC with SHA-256; any key length.
Bytes hmac_sha256(ByteView key, ByteView data);
inline Bytes hmac_sha256(std::string_view key, std::string_view data) {
    return hmac_sha256(as_bytes(key), as_bytes(data));
}

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(ByteView bytes);

}  // namespace orvel_backend::hash
