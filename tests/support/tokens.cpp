#include "support/tokens.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/hash.hpp"

namespace support {
namespace {

using orvel_backend::Bytes;
namespace base64 = orvel_backend::base64;

// The signature as OpenSSL makes it: PKCS#1 v1.5 for RSA, DER for ECDSA.
Bytes sign_sha256(EVP_PKEY* key, std::string_view input) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    std::size_t length = 0;
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    Bytes signature(length);
    EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    signature.resize(length);
    EVP_MD_CTX_free(context);
    return signature;
}

// JOSE's ES256 form: r and s as 32 bytes each.
Bytes der_to_raw(const Bytes& der) {
    const unsigned char* in = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size()));
    Bytes raw(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
    ECDSA_SIG_free(signature);
    return raw;
}

}  // namespace

Key generate_rsa_key(std::size_t bits) {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits));
}

Key generate_ec_key(const char* curve) {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

std::string public_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string token_segment(const nlohmann::json& value) {
    return base64::encode_url(value.dump());
}

std::string sign_segments(const std::string& header, const std::string& payload, EVP_PKEY* key,
                          Signing signing) {
    std::string input = header + "." + payload;
    if (signing == Signing::None) return input + ".";
    Bytes signature = sign_sha256(key, input);
    if (signing == Signing::Proper && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) signature = der_to_raw(signature);
    return input + "." + base64::encode_url(signature);
}

std::string make_token(const nlohmann::json& header, const nlohmann::json& payload, EVP_PKEY* key,
                       Signing signing) {
    return sign_segments(token_segment(header), token_segment(payload), key, signing);
}

std::string hs256_with_public_key(const nlohmann::json& payload, const std::string& pem) {
    std::string input = token_segment({{"alg", "HS256"}, {"typ", "JWT"}}) + "." + token_segment(payload);
    return input + "." + base64::encode_url(orvel_backend::hash::hmac_sha256(pem, input));
}

nlohmann::json with(nlohmann::json payload, const nlohmann::json& patch) {
    payload.merge_patch(patch);
    return payload;
}

}  // namespace support
