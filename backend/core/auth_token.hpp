#pragma once

// Verification of signed bearer tokens (compact JWS, RFC 7515/7519) against a
// public key held in memory: no key is fetched and nothing is cached.
//
// The verifiers answer a failure with an Unauthorized error whose message
// describes the failed check (one line, never echoing token content). That
// text is meant for the warning log only: the caller answers the client with
// "unauthorized".

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/auth_user.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::auth {

// The signature algorithms this system verifies. Anything else a token header
// names ("none", HS256, ...) is refused before any key is used.
enum class Algorithm { RS256, ES256 };

std::string_view to_string(Algorithm algorithm);

// An immutable public key; copies share it.
class PublicKey {
public:
    enum class Family { Rsa, EcP256 };

    // A SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY") holding an RSA key of at
    // least 2048 bits or an EC key on P-256. Anything else is an error.
    static Result<PublicKey> from_pem(std::string_view pem);

    Family family() const { return family_; }
    // Whether tokens signed with this algorithm can be checked with this key.
    bool suits(Algorithm algorithm) const;

    struct Handle;  // the OpenSSL key, kept out of this header
    const Handle& handle() const { return *handle_; }

private:
    PublicKey(std::shared_ptr<const Handle> handle, Family family)
        : handle_(std::move(handle)), family_(family) {}

    std::shared_ptr<const Handle> handle_;
    Family family_;
};

// The key of the JWT mode: ES256 tokens issued for the audience "authenticated".
struct JwtVerifier {
    PublicKey key;
};

// The key of the OIDC mode together with the identity provider's issuer and
// the audiences issued for this system: a key alone would accept tokens that
// the same provider issued to any of its other clients or realms.
struct OidcVerifier {
    PublicKey key;
    std::string issuer;
    std::vector<std::string> audiences;
};

// Fails unless the PEM holds a P-256 public key.
Result<JwtVerifier> make_jwt_verifier(std::string_view public_key_pem);
// Fails on a bad PEM, an empty issuer or an empty audience set.
Result<OidcVerifier> make_oidc_verifier(std::string_view public_key_pem, std::string issuer,
                                        std::vector<std::string> audiences);

inline constexpr std::string_view kJwtAudience = "authenticated";
inline constexpr std::chrono::seconds kDefaultLeeway{60};

// What a verification demands beyond a valid signature.
struct VerificationSettings {
    // The header's `alg` must be one of these and must suit the key.
    std::vector<Algorithm> algorithms;
    // With a set, `aud` (a text or a list of texts) must be present and name
    // one of its members.
    std::optional<std::vector<std::string>> expected_audiences;
    // When set, `iss` must be present and equal it.
    std::optional<std::string> expected_issuer;
    // `exp` must be present and not more than the leeway in the past.
    bool require_exp = true;
    // A present `nbf` must not lie more than the leeway in the future.
    bool check_nbf = true;
    std::chrono::seconds leeway = kDefaultLeeway;
};

// ES256 only, audience "authenticated", exp required, nbf honoured.
VerificationSettings jwt_settings();
// RS256 or ES256, the verifier's issuer and audiences, exp required, nbf honoured.
VerificationSettings oidc_settings(const OidcVerifier& verifier);

// The token's header. `typ` is read by nobody; `kid` is carried, not consulted.
struct TokenHeader {
    Algorithm algorithm;
    std::optional<std::string> key_id;
};

// Payload of a JWT-mode token. Members not named here are ignored.
struct Claims {
    std::string sub;  // the user id as text

    static Result<Claims> from_json(const nlohmann::json& payload);
};

struct RealmAccess {
    std::vector<std::string> roles;  // absent: empty

    static Result<RealmAccess> from_json(const nlohmann::json& value);
};

// Payload of an OIDC access token. Members not named here are ignored.
struct OidcClaims {
    std::string sub;
    std::optional<std::string> email;  // absent or null: none; carried, not used
    std::optional<RealmAccess> realm_access;

    static Result<OidcClaims> from_json(const nlohmann::json& payload);
};

template <class ClaimsRecord>
struct TokenData {
    TokenHeader header;
    ClaimsRecord claims;
};

Result<TokenData<Claims>> validate_jwt(
    std::string_view token, const JwtVerifier& verifier, const VerificationSettings& settings,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

Result<TokenData<OidcClaims>> validate_oidc_token(
    std::string_view token, const OidcVerifier& verifier, const VerificationSettings& settings,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The token subject as a user id: a parsed UUID passes, anything else is
// Unauthorized "unauthorized".
Result<Uuid> parse_user_id(std::optional<Uuid> parsed);
Result<Uuid> parse_user_id(std::string_view subject);

// The first realm role that names an organisation role, compared byte for
// byte: "orvel-viewer", "orvel-editor", "orvel-admin". Others are skipped.
std::optional<OrgRole> token_role(const OidcClaims& claims);

}  // namespace orvel_backend::auth
