#pragma once

// gzip data as it travels in files people upload or export.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvel_backend::gzip {

// The bytes packed as one gzip member (best compression of zlib's default).
std::string compress(std::string_view bytes);

// True when the bytes begin with the gzip magic number.
bool is_gzip(std::string_view bytes);

// The unpacked bytes of one or more concatenated gzip members. Refuses
// corrupt or truncated data, and output beyond `max_output` bytes (a small
// upload must not unpack into memory without bound); the error text says why.
std::expected<std::string, std::string> decompress(std::string_view bytes, std::size_t max_output);

}  // namespace orvel_backend::gzip
