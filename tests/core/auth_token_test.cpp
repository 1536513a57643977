#include "core/auth_token.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/tokens.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::auth;
using nlohmann::json;
using std::chrono::seconds;

const std::int64_t kNow = 1'700'000'000;
const std::chrono::system_clock::time_point kNowPoint{seconds(kNow)};
const char* const kUser = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const char* const kIssuer = "https://id.test/realms/orvel";
const char* const kAudience = "orvel-desktop";

using support::hs256_with_public_key;
using support::make_token;
using support::public_pem;
using support::sign_segments;
using support::Signing;
using support::with;

support::Key generate_rsa(std::size_t bits) { return support::generate_rsa_key(bits); }
support::Key generate_ec(const char* curve) { return support::generate_ec_key(curve); }

std::string segment(const json& value) { return support::token_segment(value); }

class AuthTokenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_ = generate_rsa(2048).release();
        rsa_other_ = generate_rsa(2048).release();
        ec_ = generate_ec("P-256").release();
        ec_other_ = generate_ec("P-256").release();
    }
    static void TearDownTestSuite() {
        for (EVP_PKEY* key : {rsa_, rsa_other_, ec_, ec_other_}) EVP_PKEY_free(key);
    }

    static JwtVerifier jwt_verifier() { return make_jwt_verifier(public_pem(ec_)).value(); }
    static OidcVerifier oidc_verifier(EVP_PKEY* key) {
        return make_oidc_verifier(public_pem(key), kIssuer, {kAudience, "account"}).value();
    }

    static json jwt_payload() { return {{"sub", kUser}, {"aud", "authenticated"}, {"exp", kNow + 3600}}; }
    static json oidc_payload() {
        return {{"sub", kUser}, {"iss", kIssuer}, {"aud", kAudience}, {"exp", kNow + 3600}};
    }
    static json es256() { return {{"alg", "ES256"}, {"typ", "JWT"}}; }
    static json rs256() { return {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "k1"}}; }

    static inline EVP_PKEY* rsa_ = nullptr;
    static inline EVP_PKEY* rsa_other_ = nullptr;
    static inline EVP_PKEY* ec_ = nullptr;
    static inline EVP_PKEY* ec_other_ = nullptr;
};

struct TokenCase {
    const char* name;
    std::function<std::string()> token;
    const char* refusal;  // nullptr: accepted; otherwise a piece of the error text
};

template <class Validate>
void check_cases(const std::vector<TokenCase>& cases, Validate validate) {
    for (const TokenCase& c : cases) {
        auto result = validate(c.token());
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message());
            if (result) {
                EXPECT_EQ(result->claims.sub, kUser) << c.name;
            }
        } else {
            ASSERT_FALSE(result) << c.name << " was accepted";
            EXPECT_EQ(result.error().kind(), error::ErrorKind::Unauthorized) << c.name;
            EXPECT_NE(result.error().message().find(c.refusal), std::string::npos)
                << c.name << ": " << result.error().message();
        }
    }
}

TEST_F(AuthTokenTest, JwtModeAcceptsOnlyGoodEs256TokensForTheAuthenticatedAudience) {
    const std::string pem = public_pem(ec_);
    const json base = jwt_payload();
    std::vector<TokenCase> cases = {
        {"good token", [&] { return make_token(es256(), base, ec_); }, nullptr},
        {"any issuer",
         [&] {
             return make_token(es256(), with(base, {{"iss", "anyone"}}), ec_);
         },
         nullptr},
        {"unknown members ignored",
         [&] {
             return make_token(es256(), with(base, {{"role", "x"}, {"n", {1, 2}}}), ec_);
         },
         nullptr},

        {"expired 30 s ago",
         [&] {
             return make_token(es256(), with(base, {{"exp", kNow - 30}}), ec_);
         },
         nullptr},
        {"expired exactly the leeway ago",
         [&] {
             return make_token(es256(), with(base, {{"exp", kNow - 60}}), ec_);
         },
         nullptr},
        {"expired 61 s ago",
         [&] {
             return make_token(es256(), with(base, {{"exp", kNow - 61}}), ec_);
         },
         "expired"},
        {"fractional exp rounds down",
         [&] {
             return make_token(es256(), with(base, {{"exp", kNow - 60.5}}), ec_);
         },
         "expired"},
        {"no exp",
         [&] {
             return make_token(es256(), with(base, {{"exp", nullptr}}), ec_);
         },
         "missing exp"},
        {"exp as text",
         [&] {
             return make_token(es256(), with(base, {{"exp", "soon"}}), ec_);
         },
         "exp is not a number"},

        {"nbf in the past",
         [&] {
             return make_token(es256(), with(base, {{"nbf", kNow - 10}}), ec_);
         },
         nullptr},
        {"nbf within the leeway",
         [&] {
             return make_token(es256(), with(base, {{"nbf", kNow + 60}}), ec_);
         },
         nullptr},
        {"nbf in the future",
         [&] {
             return make_token(es256(), with(base, {{"nbf", kNow + 61}}), ec_);
         },
         "not valid yet"},

        {"aud list holding authenticated",
         [&] {
             return make_token(es256(), with(base, {{"aud", {"x", "authenticated"}}}), ec_);
         },
         nullptr},
        {"aud other",
         [&] {
             return make_token(es256(), with(base, {{"aud", "other"}}), ec_);
         },
         "audience not accepted"},
        {"aud list without authenticated",
         [&] {
             return make_token(es256(), with(base, {{"aud", {"x", "y"}}}), ec_);
         },
         "audience not accepted"},
        {"aud empty list",
         [&] {
             return make_token(es256(), with(base, {{"aud", json::array()}}), ec_);
         },
         "audience not accepted"},
        {"no aud",
         [&] {
             return make_token(es256(), with(base, {{"aud", nullptr}}), ec_);
         },
         "missing aud"},
        {"aud a number",
         [&] {
             return make_token(es256(), with(base, {{"aud", 7}}), ec_);
         },
         "aud is not"},
        {"aud list with a number",
         [&] {
             return make_token(es256(), with(base, {{"aud", {"authenticated", 7}}}), ec_);
         },
         "aud is not"},

        {"payload changed after signing",
         [&] {
             std::string header = segment(es256());
             std::string signed_token = sign_segments(header, segment(base), ec_);
             std::string forged = segment(with(base, {{"sub", "a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1"}}));
             return header + "." + forged + signed_token.substr(signed_token.rfind('.'));
         },
         "signature does not verify"},
        {"signed by another key", [&] { return make_token(es256(), base, ec_other_); },
         "signature does not verify"},
        {"DER signature instead of r||s", [&] { return make_token(es256(), base, ec_, Signing::DerEcdsa); },
         "not 64 bytes"},
        {"alg none",
         [&] {
             return make_token({{"alg", "none"}}, base, ec_, Signing::None);
         },
         "'none'"},
        {"alg HS256 keyed with the public key", [&] { return hs256_with_public_key(base, pem); }, "'HS256'"},
        {"alg RS256", [&] { return make_token(rs256(), base, rsa_); }, "'RS256'"},
        {"alg missing",
         [&] {
             return make_token({{"typ", "JWT"}}, base, ec_);
         },
         "no alg"},
        {"critical header extension",
         [&] {
             return make_token(with(es256(), {{"crit", {"exp"}}}), base, ec_);
         },
         "critical"},

        {"sub a number",
         [&] {
             return make_token(es256(), with(base, {{"sub", 42}}), ec_);
         },
         "sub is not a string"},
        {"no sub",
         [&] {
             return make_token(es256(), with(base, {{"sub", nullptr}}), ec_);
         },
         "missing member sub"},
    };
    const JwtVerifier verifier = jwt_verifier();
    check_cases(cases, [&](const std::string& token) {
        return validate_jwt(token, verifier, jwt_settings(), kNowPoint);
    });
}

TEST_F(AuthTokenTest, MalformedTokensAreRefusedWithAReason) {
    const json base = jwt_payload();
    const std::string header = segment(es256());
    std::vector<TokenCase> cases = {
        {"empty", [] { return std::string(); }, "three"},
        {"two segments", [&] { return header + "." + segment(base); }, "three"},
        {"four segments", [&] { return make_token(es256(), base, ec_) + ".x"; }, "three"},
        {"header not Base64url", [&] { return "e30=." + segment(base) + ".AAAA"; },
         "header is not valid Base64url"},
        {"header not JSON", [&] { return base64::encode_url("{alg") + "." + segment(base) + ".AAAA"; },
         "header is not valid JSON"},
        {"header not an object",
         [&] { return segment(json::array({"ES256"})) + "." + segment(base) + ".AAAA"; },
         "header is not a JSON object"},
        {"signature not Base64url", [&] { return header + "." + segment(base) + ".a+b/"; },
         "signature is not valid Base64url"},
        {"payload not Base64url", [&] { return sign_segments(header, "e30*", ec_); },
         "payload is not valid Base64url"},
        {"payload not JSON", [&] { return sign_segments(header, base64::encode_url("{\"sub\":"), ec_); },
         "payload is not valid JSON"},
        {"payload not an object", [&] { return sign_segments(header, segment(json::array({kUser})), ec_); },
         "payload is not a JSON object"},
    };
    const JwtVerifier verifier = jwt_verifier();
    check_cases(cases, [&](const std::string& token) {
        return validate_jwt(token, verifier, jwt_settings(), kNowPoint);
    });
}

TEST_F(AuthTokenTest, OidcModeChecksAlgorithmKeyIssuerAndAudience) {
    const std::string pem = public_pem(rsa_);
    const json base = oidc_payload();
    std::vector<TokenCase> cases = {
        {"good RS256", [&] { return make_token(rs256(), base, rsa_); }, nullptr},
        {"aud list holding an expected audience",
         [&] {
             return make_token(rs256(), with(base, {{"aud", {"other", "account"}}}), rsa_);
         },
         nullptr},
        {"email null and realm_access null",
         [&] {
             return make_token(rs256(), with(base, {{"email", nullptr}, {"realm_access", nullptr}}), rsa_);
         },
         nullptr},
        {"realm_access without roles",
         [&] {
             return make_token(rs256(), with(base, {{"realm_access", json::object()}}), rsa_);
         },
         nullptr},

        {"wrong issuer",
         [&] {
             return make_token(rs256(), with(base, {{"iss", "https://id.test/realms/x"}}), rsa_);
         },
         "issuer not accepted"},
        {"no issuer",
         [&] {
             return make_token(rs256(), with(base, {{"iss", nullptr}}), rsa_);
         },
         "missing iss"},
        {"wrong audience",
         [&] {
             return make_token(rs256(), with(base, {{"aud", "another-client"}}), rsa_);
         },
         "audience not accepted"},
        {"no audience",
         [&] {
             return make_token(rs256(), with(base, {{"aud", nullptr}}), rsa_);
         },
         "missing aud"},
        {"nbf in the future",
         [&] {
             return make_token(rs256(), with(base, {{"nbf", kNow + 120}}), rsa_);
         },
         "not valid yet"},
        {"no exp",
         [&] {
             return make_token(rs256(), with(base, {{"exp", nullptr}}), rsa_);
         },
         "missing exp"},
        {"expired",
         [&] {
             return make_token(rs256(), with(base, {{"exp", kNow - 61}}), rsa_);
         },
         "expired"},

        {"signed by another RSA key", [&] { return make_token(rs256(), base, rsa_other_); },
         "signature does not verify"},
        {"ES256 against an RSA key", [&] { return make_token(es256(), base, ec_); }, "does not suit the key"},
        {"HS256 keyed with the public key", [&] { return hs256_with_public_key(base, pem); }, "'HS256'"},
        {"truncated RS256 signature",
         [&] {
             std::string token = make_token(rs256(), base, rsa_);
             auto dot = token.rfind('.');
             Bytes signature = base64::decode_url(token.substr(dot + 1)).value();
             signature.pop_back();
             return token.substr(0, dot + 1) + base64::encode_url(signature);
         },
         "signature length"},

        {"email a number",
         [&] {
             return make_token(rs256(), with(base, {{"email", 5}}), rsa_);
         },
         "email is not a string"},
        {"realm_access a list",
         [&] {
             return make_token(rs256(), with(base, {{"realm_access", {"x"}}}), rsa_);
         },
         "realm_access is not a JSON object"},
        {"roles not a list",
         [&] {
             return make_token(rs256(), with(base, {{"realm_access", {{"roles", "orvel-admin"}}}}), rsa_);
         },
         "roles is not a list"},
        {"roles with a number",
         [&] {
             return make_token(rs256(), with(base, {{"realm_access", {{"roles", {"a", 1}}}}}), rsa_);
         },
         "roles is not a list"},
    };
    const OidcVerifier verifier = oidc_verifier(rsa_);
    check_cases(cases, [&](const std::string& token) {
        return validate_oidc_token(token, verifier, oidc_settings(verifier), kNowPoint);
    });
}

TEST_F(AuthTokenTest, OidcModeWithAnEcKeyTakesEs256AndRefusesRs256) {
    const json base = oidc_payload();
    std::vector<TokenCase> cases = {
        {"ES256", [&] { return make_token(es256(), base, ec_); }, nullptr},
        {"RS256 against an EC key", [&] { return make_token(rs256(), base, rsa_); }, "does not suit the key"},
    };
    const OidcVerifier verifier = oidc_verifier(ec_);
    check_cases(cases, [&](const std::string& token) {
        return validate_oidc_token(token, verifier, oidc_settings(verifier), kNowPoint);
    });
}

TEST_F(AuthTokenTest, OidcClaimsCarryEmailRolesAndHeader) {
    const OidcVerifier verifier = oidc_verifier(rsa_);
    json payload = with(oidc_payload(), {{"email", "ann@example.test"},
                                         {"realm_access", {{"roles", {"offline_access", "orvel-editor"}}}}});
    auto result =
        validate_oidc_token(make_token(rs256(), payload, rsa_), verifier, oidc_settings(verifier), kNowPoint);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->header.algorithm, Algorithm::RS256);
    EXPECT_EQ(result->header.key_id, "k1");
    EXPECT_EQ(result->claims.email, "ann@example.test");
    ASSERT_TRUE(result->claims.realm_access);
    EXPECT_EQ(result->claims.realm_access->roles,
              (std::vector<std::string>{"offline_access", "orvel-editor"}));
    EXPECT_EQ(token_role(result->claims), OrgRole::Editor);
}

TEST_F(AuthTokenTest, VerifiersAreBuiltOnlyFromSuitablePublicKeys) {
    const std::string rsa_pem = public_pem(rsa_);
    const std::string ec_pem = public_pem(ec_);
    EXPECT_TRUE(make_jwt_verifier(ec_pem));
    EXPECT_FALSE(make_jwt_verifier(rsa_pem)) << "JWT mode is ES256 only";
    EXPECT_FALSE(make_jwt_verifier(public_pem(generate_ec("P-384").get())));
    EXPECT_FALSE(make_jwt_verifier("not a key"));
    EXPECT_FALSE(make_jwt_verifier(ec_pem.substr(0, ec_pem.size() / 2)));

    EXPECT_TRUE(make_oidc_verifier(rsa_pem, kIssuer, {kAudience}));
    EXPECT_TRUE(make_oidc_verifier(ec_pem, kIssuer, {kAudience}));
    EXPECT_FALSE(make_oidc_verifier(public_pem(generate_rsa(1024).get()), kIssuer, {kAudience}));
    EXPECT_FALSE(make_oidc_verifier(rsa_pem, "", {kAudience})) << "an issuer is required";
    EXPECT_FALSE(make_oidc_verifier(rsa_pem, kIssuer, {})) << "an audience is required";
    EXPECT_FALSE(make_oidc_verifier("", kIssuer, {kAudience}));
}

TEST(AuthTokenRole, FirstRealmRoleThatNamesAnOrgRoleWins) {
    struct Case {
        std::optional<std::vector<std::string>> roles;  // none: no realm_access
        std::optional<OrgRole> role;
    };
    for (const auto& [roles, role] : std::initializer_list<Case>{
             {std::nullopt, std::nullopt},
             {std::vector<std::string>{}, std::nullopt},
             {std::vector<std::string>{"x", "orvel-viewer", "orvel-admin"}, OrgRole::Viewer},
             {std::vector<std::string>{"orvel-admin", "orvel-viewer"}, OrgRole::Admin},
             {std::vector<std::string>{"orvel-editor"}, OrgRole::Editor},
             {std::vector<std::string>{"ORVEL-ADMIN"}, std::nullopt},
             {std::vector<std::string>{"orvel-admin "}, std::nullopt},
             {std::vector<std::string>{"admin", "viewer"}, std::nullopt},
         }) {
        OidcClaims claims{kUser, std::nullopt, std::nullopt};
        if (roles) claims.realm_access = RealmAccess{*roles};
        EXPECT_EQ(token_role(claims), role) << (roles ? json(*roles).dump() : "no realm_access");
    }
}

TEST(AuthTokenUserId, SubjectMustBeAUuid) {
    for (const char* subject :
         {kUser, "67E5504410B1426F9247BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
          "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = parse_user_id(std::string_view(subject));
        ASSERT_TRUE(id) << subject;
        EXPECT_EQ(id->to_string(), kUser) << subject;
    }
    for (const char* subject : {"", "user-42", " 67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = parse_user_id(std::string_view(subject));
        ASSERT_FALSE(id) << subject;
        EXPECT_EQ(id.error().kind(), error::ErrorKind::Unauthorized);
        EXPECT_EQ(id.error().message(), "unauthorized");
    }
}

TEST(OrgRoleText, ParsesInAnyCaseAndWritesLowerCase) {
    struct Case {
        const char* text;
        std::optional<OrgRole> role;
    };
    for (auto [text, role] : std::initializer_list<Case>{{"viewer", OrgRole::Viewer},
                                                         {"Editor", OrgRole::Editor},
                                                         {"ADMIN", OrgRole::Admin},
                                                         {"Owner", OrgRole::Admin},
                                                         {"manager", std::nullopt},
                                                         {" admin", std::nullopt},
                                                         {"admin ", std::nullopt},
                                                         {"", std::nullopt}}) {
        EXPECT_EQ(parse_org_role(text), role) << "'" << text << "'";
    }
    for (OrgRole role : {OrgRole::Viewer, OrgRole::Editor, OrgRole::Admin})
        EXPECT_EQ(parse_org_role(to_string(role)), role);
    EXPECT_EQ(to_string(OrgRole::Admin), "admin");
}

}  // namespace
