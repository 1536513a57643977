// Who a request acts for, over HTTP: the local user, ES256 tokens and OIDC
// tokens, each against the whole router and a real database.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/auth.hpp"
#include "support/app_harness.hpp"
#include "core/auth_token.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/tokens.hpp"

namespace app_test {
namespace {

using nlohmann::json;
using support::HeaderList;
using support::make_token;
using support::with;

constexpr const char* kUser = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kIssuer = "https://id.test/realms/orvel";
constexpr const char* kAudience = "orvel-desktop";
constexpr std::string_view kJwtFailure = "JWT validation failed: ";
constexpr std::string_view kOidcFailure = "OIDC JWT validation failed: ";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json es256() { return {{"alg", "ES256"}, {"typ", "JWT"}}; }
json rs256() { return {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "k1"}}; }
json jwt_payload() { return {{"sub", kUser}, {"aud", "authenticated"}, {"exp", now_seconds() + 3600}}; }
json oidc_payload() {
    return {{"sub", kUser}, {"iss", kIssuer}, {"aud", kAudience}, {"exp", now_seconds() + 3600}};
}

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

void expect_unauthorized(const support::HttpResponse& response, std::string_view context) {
    expect_error(response, 401, "UNAUTHORIZED", "unauthorized", context);
}

class TokenKeys : public AppTest {
protected:
    static void SetUpTestSuite() {
        rsa_ = support::generate_rsa_key(2048).release();
        ec_ = support::generate_ec_key("P-256").release();
        ec_other_ = support::generate_ec_key("P-256").release();
    }
    static void TearDownTestSuite() {
        for (EVP_PKEY* key : {rsa_, ec_, ec_other_}) EVP_PKEY_free(key);
    }

    void use_jwt() {
        auto verifier = auth::make_jwt_verifier(support::public_pem(ec_));
        ASSERT_TRUE(verifier) << verifier.error().fmt();
        state_->jwt_verifier = std::make_shared<const auth::JwtVerifier>(std::move(*verifier));
    }
    void use_oidc() {
        auto verifier = auth::make_oidc_verifier(support::public_pem(rsa_), kIssuer, {kAudience});
        ASSERT_TRUE(verifier) << verifier.error().fmt();
        state_->oidc_verifier = std::make_shared<const auth::OidcVerifier>(std::move(*verifier));
    }

    static inline EVP_PKEY* rsa_ = nullptr;
    static inline EVP_PKEY* ec_ = nullptr;
    static inline EVP_PKEY* ec_other_ = nullptr;
};

using LocalMode = AppTest;

TEST_F(LocalMode, TheCallerIsTheConfiguredOrDefaultUser) {
    start();
    const std::string fresh = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* name;
        const char* user_env;  // nullptr: unset
        HeaderList headers;
        std::string user_id;
        json display_name;
    };
    const std::vector<Case> cases = {
        {"unset", nullptr, {}, std::string(kDefaultUser), "Default Dev User"},
        {"a token is ignored", nullptr, bearer("not.a.token"), std::string(kDefaultUser), "Default Dev User"},
        {"not valid Unicode is as if unset", "\xFF\xFE", {}, std::string(kDefaultUser), "Default Dev User"},
        {"a new user", fresh.c_str(), {}, fresh, nullptr},
        {"upper case id", "0F8FAD5B-D9CB-469F-A165-70867728950E", {}, fresh, nullptr},
    };
    for (const Case& c : cases) {
        support::ScopedEnv env("ORVEL_USER_ID", c.user_env);
        auto response = client().get("/api/me", c.headers);
        ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
        EXPECT_EQ(response.body,
                  nlohmann::ordered_json({{"user_id", c.user_id}, {"display_name", c.display_name}}).dump())
            << c.name;
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM users WHERE user_id = $1::uuid", fresh), "1")
        << "the new user's row is created on first sight";
}

TEST_F(LocalMode, AUserIdThatIsNotAUuidIsAnInternalErrorWithoutFallback) {
    start();
    support::LogCapture log;
    for (const char* text : {"not-a-uuid", "", " a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1"}) {
        support::ScopedEnv env("ORVEL_USER_ID", text);
        expect_error(client().get("/api/me"), 500, "INTERNAL_ERROR", "An internal error occurred", text);
    }
    EXPECT_EQ(log.count(log::Level::Error, "Internal error"), 3) << log.dump();
}

TEST_F(LocalMode, TheNextRequestSeesAChangedUserId) {
    start();
    EXPECT_EQ(client().get("/api/me").json()["user_id"], kDefaultUser);
    support::ScopedEnv env("ORVEL_USER_ID", kUser);
    EXPECT_EQ(client().get("/api/me").json()["user_id"], kUser);
}

using JwtMode = TokenKeys;

TEST_F(JwtMode, AcceptsOnlyGoodEs256TokensForTheAuthenticatedAudience) {
    use_jwt();
    start();
    const json base = jwt_payload();
    const std::string good = make_token(es256(), base, ec_);
    struct Case {
        const char* name;
        HeaderList headers;
        bool is_accepted;
        bool is_logged;  // a refusal by the verifier, rather than of the header or the subject
    };
    const std::vector<Case> cases = {
        {"good token", bearer(good), true, false},
        {"aud list holding authenticated",
         bearer(make_token(es256(), with(base, {{"aud", {"x", "authenticated"}}}), ec_)), true, false},
        {"expired 30 s ago", bearer(make_token(es256(), with(base, {{"exp", now_seconds() - 30}}), ec_)), true,
         false},
        {"no header", {}, false, false},
        {"lower-case scheme", {{"Authorization", "bearer " + good}}, false, false},
        {"scheme without a space", {{"Authorization", "Bearer"}}, false, false},
        {"scheme glued to the token", {{"Authorization", "Bearer" + good}}, false, false},
        {"non-ASCII byte", {{"Authorization", "Bearer " + good + "\xC3\xA9"}}, false, false},
        // Trailing blanks of a field value are dropped in transit, so this
        // arrives as "Bearer" and never reaches the verifier.
        {"empty token", {{"Authorization", "Bearer "}}, false, false},
        {"expired 120 s ago", bearer(make_token(es256(), with(base, {{"exp", now_seconds() - 120}}), ec_)), false,
         true},
        {"no exp", bearer(make_token(es256(), with(base, {{"exp", nullptr}}), ec_)), false, true},
        {"signed by another key", bearer(make_token(es256(), base, ec_other_)), false, true},
        {"wrong audience", bearer(make_token(es256(), with(base, {{"aud", "other"}}), ec_)), false, true},
        {"no audience", bearer(make_token(es256(), with(base, {{"aud", nullptr}}), ec_)), false, true},
        {"nbf in the future", bearer(make_token(es256(), with(base, {{"nbf", now_seconds() + 600}}), ec_)), false,
         true},
        {"RS256 token", bearer(make_token(rs256(), base, rsa_)), false, true},
        {"sub not a UUID", bearer(make_token(es256(), with(base, {{"sub", "user-42"}}), ec_)), false, false},
    };
    for (const Case& c : cases) {
        support::LogCapture log;
        auto response = client().get("/api/me", c.headers);
        if (c.is_accepted) {
            ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
            EXPECT_EQ(response.json()["user_id"], kUser) << c.name;
        } else {
            expect_unauthorized(response, c.name);
        }
        EXPECT_EQ(log.count(log::Level::Warn, kJwtFailure), c.is_logged ? 1 : 0) << c.name << "\n" << log.dump();
        if (c.is_logged) {
            EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::auth", kJwtFailure)) << c.name;
        }
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM users WHERE user_id = $1::uuid", kUser), "1");
}

TEST_F(JwtMode, ARefusedTokenNeverFallsBackToTheLocalUser) {
    use_jwt();
    start();
    support::ScopedEnv env("ORVEL_USER_ID", kUser);
    expect_unauthorized(client().get("/api/me"), "no token with ORVEL_USER_ID set");
}

using OidcMode = TokenKeys;

TEST_F(OidcMode, AcceptsTokensOfItsIssuerForItsAudience) {
    use_oidc();
    start();
    const json base = oidc_payload();
    struct Case {
        const char* name;
        std::string token;
        bool is_accepted;
    };
    const std::vector<Case> cases = {
        {"good RS256", make_token(rs256(), base, rsa_), true},
        {"audience list holding ours", make_token(rs256(), with(base, {{"aud", {"account", kAudience}}}), rsa_),
         true},
        {"wrong issuer", make_token(rs256(), with(base, {{"iss", "https://id.test/realms/x"}}), rsa_), false},
        {"wrong audience", make_token(rs256(), with(base, {{"aud", "another-client"}}), rsa_), false},
        {"no audience", make_token(rs256(), with(base, {{"aud", nullptr}}), rsa_), false},
        {"nbf in the future", make_token(rs256(), with(base, {{"nbf", now_seconds() + 600}}), rsa_), false},
        {"ES256 by a key not ours", make_token(es256(), base, ec_), false},
    };
    for (const Case& c : cases) {
        support::LogCapture log;
        auto response = client().get("/api/me", bearer(c.token));
        if (c.is_accepted) {
            ASSERT_EQ(response.status, 200) << c.name << ": " << response.body;
            EXPECT_EQ(response.json()["user_id"], kUser) << c.name;
        } else {
            expect_unauthorized(response, c.name);
            EXPECT_EQ(log.count(log::Level::Warn, kOidcFailure), 1) << c.name << "\n" << log.dump();
        }
    }
}

TEST_F(OidcMode, AViewerKnownOnlyFromItsTokenCannotWrite) {
    use_oidc();
    // An admin connection for the organisation: the token's role still wins.
    registry_->register_tenant("acme", entry("acme", "Acme", main_pool(), uuid(kUser), auth::OrgRole::Admin));
    start();
    auto token_with_roles = [&](json roles) {
        return make_token(rs256(), with(oidc_payload(), {{"realm_access", {{"roles", roles}}}}), rsa_);
    };
    const std::string viewer = token_with_roles({"x", "orvel-viewer", "orvel-admin"});
    const std::string editor = token_with_roles({"orvel-editor"});
    const json invite = {{"email", "ann@example.test"}};

    for (const HeaderList& extra : {HeaderList{}, HeaderList{{"x-orvel-tenant", "acme"}}}) {
        const std::string context = extra.empty() ? "no tenant" : "admin tenant";
        HeaderList headers = bearer(viewer);
        headers.insert(headers.end(), extra.begin(), extra.end());
        expect_read_only_refusal(client().send_json("POST", "/api/admin/org/members", invite, headers), context);
        expect_read_only_refusal(client().request("DELETE", "/api/admin/org/members/" + std::string(kUser), {},
                                                  headers),
                                 context);
        EXPECT_EQ(client().get("/api/me", headers).status, 200) << context << ": reads stay open";
    }

    // An editor passes the guard and is turned away by the admin check instead.
    expect_error(client().send_json("POST", "/api/admin/org/members", invite, bearer(editor)), 403, "FORBIDDEN",
                 "This action requires organization admin role", "editor");
    // A token the verifier refuses lends the guard no role: authentication answers.
    const std::string forged_viewer = make_token(
        rs256(), with(oidc_payload(), {{"iss", "https://evil.test"}, {"realm_access", {{"roles", {"orvel-viewer"}}}}}),
        rsa_);
    expect_unauthorized(client().send_json("POST", "/api/admin/org/members", invite, bearer(forged_viewer)),
                        "refused viewer token");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM org_members"), "0");
}

// The caller is authenticated once, in a layer, and the guard and the
// handler read what it attached: a write verifies its token once, not once
// for the guard and again for the handler.
TEST_F(OidcMode, ARequestVerifiesItsTokenOnce) {
    use_oidc();
    start();
    const HeaderList headers = bearer(make_token(rs256(), oidc_payload(), rsa_));
    struct Case {
        const char* method;
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/me", 200},
        {"POST", "/api/admin/org/members", 422},
        {"PATCH", "/api/admin/org", 403},
        {"POST", "/api/orchestration/entity-types", 422},
        {"DELETE", "/api/x", 404},
    };
    for (const auto& [method, target, status] : cases) {
        auto before = auth::token_verification_count();
        auto response = client().request(method, target, "{}", [&] {
            HeaderList with_type = headers;
            with_type.emplace_back("Content-Type", "application/json");
            return with_type;
        }());
        EXPECT_EQ(response.status, status) << method << " " << target << ": " << response.body;
        EXPECT_EQ(auth::token_verification_count() - before, 1u) << method << " " << target;
    }
}

// Every /api route needs a caller unless it is declared public; routes
// outside /api never ask.
TEST_F(OidcMode, ApiRoutesNeedACallerUnlessDeclaredPublic) {
    use_oidc();
    start();
    expect_unauthorized(client().get("/api/me"), "a known route");
    expect_unauthorized(client().get("/api/no-such-route"), "an unknown route");
    expect_unauthorized(client().send_json("POST", "/api/orchestration/entity-types", json::object()),
                        "a write");
    auto before = auth::token_verification_count();
    EXPECT_EQ(client().get("/api/connections").status, 200) << "public";
    EXPECT_EQ(client().get("/health").status, 200) << "outside /api";
    EXPECT_EQ(auth::token_verification_count(), before) << "neither looks at a token";
}

TEST_F(TokenKeys, WithBothVerifiersOnlyTheOidcOneIsUsed) {
    use_jwt();
    use_oidc();
    start();
    support::LogCapture log;
    expect_unauthorized(client().get("/api/me", bearer(make_token(es256(), jwt_payload(), ec_))),
                        "a token only the JWT verifier takes");
    EXPECT_EQ(log.count(log::Level::Warn, kOidcFailure), 1) << log.dump();
    auto accepted = client().get("/api/me", bearer(make_token(rs256(), oidc_payload(), rsa_)));
    EXPECT_EQ(accepted.status, 200) << accepted.body;
}

}  // namespace
}  // namespace app_test
