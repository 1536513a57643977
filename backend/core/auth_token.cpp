#include "core/auth_token.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"

namespace orvel_backend::auth {

using nlohmann::json;

struct PublicKey::Handle {
    EVP_PKEY* key;
    explicit Handle(EVP_PKEY* owned) : key(owned) {}
    ~Handle() { EVP_PKEY_free(key); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

namespace {

constexpr int kMinimumRsaBits = 2048;
constexpr std::size_t kEs256SignatureSize = 64;  // JOSE form: r then s, 32 bytes each

AppError refused(std::string description) {
    return AppError::unauthorized(std::move(description));
}

// OpenSSL queues its errors per thread; a failure we have already turned into
// our own error must not surface later in someone else's check.
struct ClearOpensslErrors {
    ~ClearOpensslErrors() { ERR_clear_error(); }
};

// Never prompt for a pass phrase: a public key has none.
int no_password(char*, int, int, void*) {
    return 0;
}

bool is_p256(EVP_PKEY* key) {
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1) return false;
    std::string_view group(name, length);
    return group == "prime256v1" || group == "P-256";
}

// A token's own text in an error line only when it is a short plain name, so
// that nothing a caller sends can shape the log.
std::string quoted_name(std::string_view text) {
    bool is_plain = !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return is_plain ? fmt::format("'{}'", text) : std::string("(unprintable)");
}

std::optional<Algorithm> algorithm_named(std::string_view name) {
    if (name == "RS256") return Algorithm::RS256;
    if (name == "ES256") return Algorithm::ES256;
    return std::nullopt;
}

Result<json> decode_json_segment(std::string_view segment, std::string_view what) {
    auto bytes = base64::decode_url(segment);
    if (!bytes)
        return std::unexpected(refused(fmt::format("{} is not valid Base64url: {}", what, bytes.error())));
    json value = json::parse(as_text(*bytes), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(refused(fmt::format("{} is not valid JSON", what)));
    if (!value.is_object()) return std::unexpected(refused(fmt::format("{} is not a JSON object", what)));
    return value;
}

Result<TokenHeader> read_header(std::string_view segment, const PublicKey& key,
                                const VerificationSettings& settings) {
    json header = TRY(decode_json_segment(segment, "header"));
    auto alg = header.find("alg");
    if (alg == header.end()) return std::unexpected(refused("header has no alg"));
    if (!alg->is_string()) return std::unexpected(refused("header alg is not a string"));
    const auto& name = alg->get_ref<const std::string&>();
    auto algorithm = algorithm_named(name);
    if (!algorithm || std::find(settings.algorithms.begin(), settings.algorithms.end(), *algorithm) ==
                          settings.algorithms.end())
        return std::unexpected(refused(fmt::format("algorithm {} is not accepted", quoted_name(name))));
    if (!key.suits(*algorithm))
        return std::unexpected(
            refused(fmt::format("algorithm {} does not suit the key", to_string(*algorithm))));
    // We understand no header extensions, and a token that marks one as
    // critical must not be accepted by a verifier that ignores it.
    if (header.contains("crit")) return std::unexpected(refused("header names critical extensions"));

    TokenHeader result{*algorithm, std::nullopt};
    if (auto kid = header.find("kid"); kid != header.end() && !kid->is_null()) {
        if (!kid->is_string()) return std::unexpected(refused("header kid is not a string"));
        result.key_id = kid->get<std::string>();
    }
    return result;
}

// JOSE carries an ECDSA signature as the raw r||s pair; OpenSSL wants DER.
std::optional<Bytes> ecdsa_signature_to_der(ByteView raw) {
    if (raw.size() != kEs256SignatureSize) return std::nullopt;
    ECDSA_SIG* signature = ECDSA_SIG_new();
    if (signature == nullptr) return std::nullopt;
    BIGNUM* r = BN_bin2bn(raw.data(), kEs256SignatureSize / 2, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + kEs256SignatureSize / 2, kEs256SignatureSize / 2, nullptr);
    if (r == nullptr || s == nullptr || ECDSA_SIG_set0(signature, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(signature);
        return std::nullopt;
    }
    std::optional<Bytes> der;
    int length = i2d_ECDSA_SIG(signature, nullptr);
    if (length > 0) {
        der.emplace(static_cast<std::size_t>(length));
        unsigned char* out = der->data();
        if (i2d_ECDSA_SIG(signature, &out) != length) der.reset();
    }
    ECDSA_SIG_free(signature);
    return der;
}

bool verify_sha256(EVP_PKEY* key, Algorithm algorithm, std::string_view signing_input, ByteView signature) {
    ClearOpensslErrors clear_errors;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return false;
    EVP_PKEY_CTX* key_context = nullptr;
    bool is_valid = EVP_DigestVerifyInit(context, &key_context, EVP_sha256(), nullptr, key) == 1;
    if (is_valid && algorithm == Algorithm::RS256)
        is_valid = EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) > 0;
    if (is_valid)
        is_valid = EVP_DigestVerify(context, signature.data(), signature.size(),
                                    reinterpret_cast<const unsigned char*>(signing_input.data()),
                                    signing_input.size()) == 1;
    EVP_MD_CTX_free(context);
    return is_valid;
}

Result<void> check_signature(const PublicKey& key, Algorithm algorithm, std::string_view signing_input,
                             std::string_view signature_segment) {
    auto signature = base64::decode_url(signature_segment);
    if (!signature)
        return std::unexpected(
            refused(fmt::format("signature is not valid Base64url: {}", signature.error())));
    EVP_PKEY* pkey = key.handle().key;
    bool is_valid = false;
    if (algorithm == Algorithm::ES256) {
        auto der = ecdsa_signature_to_der(*signature);
        if (!der) return std::unexpected(refused("ES256 signature is not 64 bytes"));
        is_valid = verify_sha256(pkey, algorithm, signing_input, *der);
    } else {
        if (signature->size() != static_cast<std::size_t>(EVP_PKEY_get_size(pkey)))
            return std::unexpected(refused("RS256 signature length does not match the key"));
        is_valid = verify_sha256(pkey, algorithm, signing_input, *signature);
    }
    if (!is_valid) return std::unexpected(refused("signature does not verify"));
    return {};
}

// A NumericDate in whole seconds. Fractions round towards the stricter side
// (`exp` down, `nbf` up) so that rounding never widens a token's validity.
enum class Rounding { Down, Up };

Result<std::optional<std::int64_t>> read_numeric_date(const json& payload, const char* name,
                                                      Rounding rounding) {
    auto member = payload.find(name);
    if (member == payload.end()) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (member->is_number_unsigned()) {
        auto value = member->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    if (member->is_number_float()) {
        double value = member->get<double>();
        value = rounding == Rounding::Down ? std::floor(value) : std::ceil(value);
        if (value >= 9.2e18) return max;
        if (value <= -9.2e18) return min;
        return static_cast<std::int64_t>(value);
    }
    return std::unexpected(refused(fmt::format("claim {} is not a number", name)));
}

Result<void> check_audience(const json& payload, const std::vector<std::string>& expected) {
    auto is_expected = [&](const json& value) {
        return std::find(expected.begin(), expected.end(), value.get_ref<const std::string&>()) !=
               expected.end();
    };
    auto aud = payload.find("aud");
    if (aud == payload.end()) return std::unexpected(refused("missing aud claim"));
    bool is_accepted = false;
    if (aud->is_string()) {
        is_accepted = is_expected(*aud);
    } else if (aud->is_array()) {
        for (const json& entry : *aud) {
            if (!entry.is_string())
                return std::unexpected(refused("claim aud is not a text or a list of texts"));
            is_accepted = is_accepted || is_expected(entry);
        }
    } else {
        return std::unexpected(refused("claim aud is not a text or a list of texts"));
    }
    if (!is_accepted) return std::unexpected(refused("audience not accepted"));
    return {};
}

Result<void> check_issuer(const json& payload, const std::string& expected) {
    auto iss = payload.find("iss");
    if (iss == payload.end()) return std::unexpected(refused("missing iss claim"));
    if (!iss->is_string()) return std::unexpected(refused("claim iss is not a string"));
    if (iss->get_ref<const std::string&>() != expected)
        return std::unexpected(refused("issuer not accepted"));
    return {};
}

Result<void> check_registered_claims(const json& payload, const VerificationSettings& settings,
                                     std::chrono::system_clock::time_point now) {
    const std::int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::int64_t leeway = settings.leeway.count();

    auto exp = TRY(read_numeric_date(payload, "exp", Rounding::Down));
    if (settings.require_exp && !exp) return std::unexpected(refused("missing exp claim"));
    if (exp && *exp < now_seconds - leeway) return std::unexpected(refused("token has expired"));

    auto nbf = TRY(read_numeric_date(payload, "nbf", Rounding::Up));
    if (settings.check_nbf && nbf && *nbf > now_seconds + leeway)
        return std::unexpected(refused("token is not valid yet"));

    if (settings.expected_issuer) TRY(check_issuer(payload, *settings.expected_issuer));
    if (settings.expected_audiences) TRY(check_audience(payload, *settings.expected_audiences));
    return {};
}

template <class ClaimsRecord>
Result<TokenData<ClaimsRecord>> validate(std::string_view token, const PublicKey& key,
                                         const VerificationSettings& settings,
                                         std::chrono::system_clock::time_point now) {
    auto first_dot = token.find('.');
    auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos)
        return std::unexpected(refused("token is not three dot-separated segments"));
    std::string_view header_segment = token.substr(0, first_dot);
    std::string_view payload_segment = token.substr(first_dot + 1, second_dot - first_dot - 1);

    TokenHeader header = TRY(read_header(header_segment, key, settings));
    TRY(check_signature(key, header.algorithm, token.substr(0, second_dot), token.substr(second_dot + 1)));
    json payload = TRY(decode_json_segment(payload_segment, "payload"));
    ClaimsRecord claims = TRY(ClaimsRecord::from_json(payload));
    TRY(check_registered_claims(payload, settings, now));
    return TokenData<ClaimsRecord>{std::move(header), std::move(claims)};
}

AppError wrong_type(std::string_view record, std::string_view member, std::string_view type) {
    return refused(fmt::format("{}: member {} is not {}", record, member, type));
}

Result<std::string> required_string(const json& object, std::string_view record, const char* member) {
    auto found = object.find(member);
    if (found == object.end())
        return std::unexpected(refused(fmt::format("{}: missing member {}", record, member)));
    if (!found->is_string()) return std::unexpected(wrong_type(record, member, "a string"));
    return found->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const json& object, std::string_view record,
                                                   const char* member) {
    auto found = object.find(member);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) return std::unexpected(wrong_type(record, member, "a string"));
    return found->get<std::string>();
}

Result<void> require_object(const json& value, std::string_view record) {
    if (!value.is_object()) return std::unexpected(refused(fmt::format("{} is not a JSON object", record)));
    return {};
}

struct RealmRoleName {
    std::string_view name;
    OrgRole role;
};
constexpr RealmRoleName kRealmRoles[] = {
    {"orvel-viewer", OrgRole::Viewer},
    {"orvel-editor", OrgRole::Editor},
    {"orvel-admin", OrgRole::Admin},
};

}  // namespace

std::string_view to_string(Algorithm algorithm) {
    return algorithm == Algorithm::RS256 ? "RS256" : "ES256";
}

Result<PublicKey> PublicKey::from_pem(std::string_view pem) {
    ClearOpensslErrors clear_errors;
    if (pem.size() > static_cast<std::size_t>(INT_MAX))
        return std::unexpected(AppError::internal("public key PEM is too large"));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return std::unexpected(AppError::internal("cannot read public key PEM"));
    EVP_PKEY* raw_key = PEM_read_bio_PUBKEY(bio, nullptr, no_password, nullptr);
    BIO_free(bio);
    if (raw_key == nullptr)
        return std::unexpected(AppError::internal("public key PEM holds no readable public key"));
    auto handle = std::make_shared<const Handle>(raw_key);

    switch (EVP_PKEY_get_base_id(raw_key)) {
        case EVP_PKEY_RSA:
            if (EVP_PKEY_get_bits(raw_key) < kMinimumRsaBits)
                return std::unexpected(
                    AppError::internal(fmt::format("RSA public key has {} bits, fewer than {}",
                                                   EVP_PKEY_get_bits(raw_key), kMinimumRsaBits)));
            return PublicKey(std::move(handle), Family::Rsa);
        case EVP_PKEY_EC:
            if (!is_p256(raw_key))
                return std::unexpected(AppError::internal("EC public key is not on the P-256 curve"));
            return PublicKey(std::move(handle), Family::EcP256);
        default:
            return std::unexpected(AppError::internal("public key is neither RSA nor EC P-256"));
    }
}

bool PublicKey::suits(Algorithm algorithm) const {
    switch (algorithm) {
        case Algorithm::RS256:
            return family_ == Family::Rsa;
        case Algorithm::ES256:
            return family_ == Family::EcP256;
    }
    return false;
}

Result<JwtVerifier> make_jwt_verifier(std::string_view public_key_pem) {
    PublicKey key = TRY(PublicKey::from_pem(public_key_pem));
    if (!key.suits(Algorithm::ES256))
        return std::unexpected(AppError::internal("JWT verification needs an EC P-256 public key"));
    return JwtVerifier{std::move(key)};
}

Result<OidcVerifier> make_oidc_verifier(std::string_view public_key_pem, std::string issuer,
                                        std::vector<std::string> audiences) {
    PublicKey key = TRY(PublicKey::from_pem(public_key_pem));
    if (issuer.empty())
        return std::unexpected(AppError::internal("OIDC verification needs the expected issuer"));
    if (audiences.empty())
        return std::unexpected(AppError::internal("OIDC verification needs at least one expected audience"));
    return OidcVerifier{std::move(key), std::move(issuer), std::move(audiences)};
}

VerificationSettings jwt_settings() {
    VerificationSettings settings;
    settings.algorithms = {Algorithm::ES256};
    settings.expected_audiences = std::vector<std::string>{std::string(kJwtAudience)};
    return settings;
}

VerificationSettings oidc_settings(const OidcVerifier& verifier) {
    VerificationSettings settings;
    settings.algorithms = {Algorithm::RS256, Algorithm::ES256};
    settings.expected_audiences = verifier.audiences;
    settings.expected_issuer = verifier.issuer;
    return settings;
}

Result<Claims> Claims::from_json(const json& payload) {
    TRY(require_object(payload, "claims"));
    return Claims{TRY(required_string(payload, "claims", "sub"))};
}

Result<RealmAccess> RealmAccess::from_json(const json& value) {
    TRY(require_object(value, "realm_access"));
    RealmAccess access;
    auto roles = value.find("roles");
    if (roles == value.end()) return access;
    if (!roles->is_array()) return std::unexpected(wrong_type("realm_access", "roles", "a list of strings"));
    for (const json& role : *roles) {
        if (!role.is_string())
            return std::unexpected(wrong_type("realm_access", "roles", "a list of strings"));
        access.roles.push_back(role.get<std::string>());
    }
    return access;
}

Result<OidcClaims> OidcClaims::from_json(const json& payload) {
    TRY(require_object(payload, "claims"));
    OidcClaims claims;
    claims.sub = TRY(required_string(payload, "claims", "sub"));
    claims.email = TRY(optional_string(payload, "claims", "email"));
    if (auto access = payload.find("realm_access"); access != payload.end() && !access->is_null())
        claims.realm_access = TRY(RealmAccess::from_json(*access));
    return claims;
}

Result<TokenData<Claims>> validate_jwt(std::string_view token, const JwtVerifier& verifier,
                                       const VerificationSettings& settings,
                                       std::chrono::system_clock::time_point now) {
    return validate<Claims>(token, verifier.key, settings, now);
}

Result<TokenData<OidcClaims>> validate_oidc_token(std::string_view token, const OidcVerifier& verifier,
                                                  const VerificationSettings& settings,
                                                  std::chrono::system_clock::time_point now) {
    return validate<OidcClaims>(token, verifier.key, settings, now);
}

Result<Uuid> parse_user_id(std::optional<Uuid> parsed) {
    if (!parsed) return std::unexpected(AppError::unauthorized("unauthorized"));
    return *parsed;
}

Result<Uuid> parse_user_id(std::string_view subject) {
    return parse_user_id(Uuid::parse(subject));
}

std::optional<OrgRole> token_role(const OidcClaims& claims) {
    if (!claims.realm_access) return std::nullopt;
    for (const std::string& role : claims.realm_access->roles)
        for (const RealmRoleName& known : kRealmRoles)
            if (role == known.name) return known.role;
    return std::nullopt;
}

}  // namespace orvel_backend::auth
