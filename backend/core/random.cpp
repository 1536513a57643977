#include "core/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvel_backend {
namespace {

void fill_random(std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(data, chunk) != 1) {
            std::fputs("The system's secure random generator failed\n", stderr);
            std::abort();
        }
        data += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

}  // namespace

Bytes random_bytes(std::size_t count) {
    Bytes bytes(count);
    if (count > 0) fill_random(bytes.data(), count);
    return bytes;
}

std::string random_alphanumeric(std::size_t length) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 248 is the largest multiple of 62 that fits a byte; rejecting larger
    // bytes keeps every character equally likely.
    static constexpr unsigned limit = 256 - 256 % alphabet.size();

    std::string text;
    text.reserve(length);
    std::uint8_t buffer[64];
    while (text.size() < length) {
        fill_random(buffer, sizeof buffer);
        for (std::uint8_t byte : buffer) {
            if (byte >= limit) continue;
            text.push_back(alphabet[byte % alphabet.size()]);
            if (text.size() == length) break;
        }
    }
    return text;
}

}  // namespace orvel_backend
