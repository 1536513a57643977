#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace orvel_backend::base64 {

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding.
std::string encode(ByteView bytes);
inline std::string encode(std::string_view text) {
    return encode(as_bytes(text));
}

// Strict decoding of the standard form: the length must be a multiple of
// four, padding only at the end and only as much as the data needs, and the
// unused bits of the last character zero. Nothing is skipped (no white space,
// no line breaks). The error text says what is wrong and where.
std::expected<Bytes, std::string> decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _) without padding, as in JWTs.
std::string encode_url(ByteView bytes);
inline std::string encode_url(std::string_view text) {
    return encode_url(as_bytes(text));
}
// Strict: no "=" and no other characters, zero unused bits.
std::expected<Bytes, std::string> decode_url(std::string_view text);

}  // namespace orvel_backend::base64
