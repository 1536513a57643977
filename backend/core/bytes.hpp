#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvel_backend {

// Raw binary data: keys, digests, decoded Base64.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes as a text, for data that is text by contract.
inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvel_backend
