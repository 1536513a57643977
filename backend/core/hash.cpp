#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>

namespace orvel_backend::hash {
namespace {

// The digests only fail when OpenSSL cannot allocate or is broken; there is
// no sensible result to return then.
[[noreturn]] void digest_failed() {
    std::fputs("OpenSSL digest computation failed\n", stderr);
    std::abort();
}

Bytes digest(const EVP_MD* algorithm, ByteView data) {
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, algorithm, nullptr) != 1) digest_failed();
    out.resize(length);
    return out;
}

}  // namespace

Bytes sha256(ByteView data) {
    return digest(EVP_sha256(), data);
}
Bytes sha384(ByteView data) {
    return digest(EVP_sha384(), data);
}
Bytes sha512(ByteView data) {
    return digest(EVP_sha512(), data);
}

Bytes hmac_sha256(ByteView key, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // HMAC() treats a null key as "no key"; an empty key needs a valid pointer.
    static const std::uint8_t empty_key = 0;
    const std::uint8_t* key_data = key.empty() ? &empty_key : key.data();
    if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), data.data(), data.size(), out.data(),
             &length) == nullptr)
        digest_failed();
    out.resize(length);
    return out;
}

std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace orvel_backend::hash
