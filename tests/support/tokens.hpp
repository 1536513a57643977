#pragma once

// Key pairs and signed bearer tokens for tests, made with OpenSSL: what an
// identity provider would issue, plus the malformed and forged variants that
// verification must refuse.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace support {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key generate_rsa_key(std::size_t bits);
// `curve` as OpenSSL names it: "P-256", "P-384".
Key generate_ec_key(const char* curve);

// The public half as a SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY").
std::string public_pem(EVP_PKEY* key);

// How a test token is signed: properly (JOSE's r||s for ECDSA), with the DER
// ECDSA signature OpenSSL produces, or not at all (empty signature segment).
enum class Signing { Proper, DerEcdsa, None };

// A JSON value as one Base64url token segment.
std::string token_segment(const nlohmann::json& value);

// "<header>.<payload>.<signature>" over already encoded segments.
std::string sign_segments(const std::string& header, const std::string& payload, EVP_PKEY* key,
                          Signing signing = Signing::Proper);

std::string make_token(const nlohmann::json& header, const nlohmann::json& payload, EVP_PKEY* key,
                       Signing signing = Signing::Proper);

// The classic confusion: HS256 with the verifier's public key text as the secret.
std::string hs256_with_public_key(const nlohmann::json& payload, const std::string& pem);

// A payload with members changed; a null value removes the member.
nlohmann::json with(nlohmann::json payload, const nlohmann::json& patch);

}  // namespace support
