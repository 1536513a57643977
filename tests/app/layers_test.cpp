// The connection, tenant and read-only layers, and the system routes that
// show their effect: /health, /api/me and /api/connections.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_harness.hpp"
#include "support/tokens.hpp"

namespace app_test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using support::HeaderList;

constexpr std::string_view kHealthy =
    R"({"status":"healthy","database":"connected","version":"0.1.0","min_compatible_version":"0.1.0"})";
constexpr std::string_view kDegraded =
    R"({"status":"degraded","database":"disconnected","version":"0.1.0","min_compatible_version":"0.1.0"})";
constexpr const char* kOrgUser = "3b241101-e2bb-4255-8caf-4136c566a962";

void expect_health(const support::HttpResponse& response, bool is_healthy, std::string_view context) {
    EXPECT_EQ(response.status, is_healthy ? 200 : 503) << context;
    EXPECT_EQ(response.body, is_healthy ? kHealthy : kDegraded) << context;
    EXPECT_EQ(response.header("content-type"), "application/json") << context;
}

using Layers = AppTest;

TEST_F(Layers, TheConnectionHeaderChoosesTheDatabaseHealthProbes) {
    auto gone = unreachable_pool();
    ASSERT_TRUE(gone);
    registry_->register_connection(entry("other", "Other", *gone));
    start();
    struct Case {
        const char* name;
        HeaderList headers;
        bool is_healthy;
    };
    const std::vector<Case> cases = {
        {"no header", {}, true},
        {"default", {{"x-orvel-connection", "default"}}, true},
        {"other", {{"x-orvel-connection", "other"}}, false},
        {"ids are case-sensitive", {{"x-orvel-connection", "Other"}}, true},
        {"Default names nothing and falls back", {{"x-orvel-connection", "Default"}}, true},
        {"empty value", {{"x-orvel-connection", ""}}, true},
        {"non-ASCII value counts as absent", {{"x-orvel-connection", "other\xC3\xA9"}}, true},
        {"unregistered", {{"x-orvel-connection", "nowhere"}}, true},
        {"first of two values counts", {{"x-orvel-connection", "other"}, {"x-orvel-connection", "default"}}, false},
        {"unknown tenant changes nothing", {{"x-orvel-tenant", "acme"}, {"x-orvel-connection", "other"}}, false},
    };
    for (const Case& c : cases) expect_health(client().get("/health", c.headers), c.is_healthy, c.name);
}

TEST_F(Layers, HealthReportsAnUnreachableDefaultDatabaseWithoutAuthentication) {
    auto gone = unreachable_pool();
    ASSERT_TRUE(gone);
    registry_->register_connection(entry("default", "Local", *gone));
    // Any verifier switches authentication on; health must not ask for it.
    auto key = support::generate_ec_key("P-256");
    auto verifier = auth::make_oidc_verifier(support::public_pem(key.get()), "https://id.test", {"orvel"});
    ASSERT_TRUE(verifier) << verifier.error().fmt();
    state_->oidc_verifier = std::make_shared<const auth::OidcVerifier>(std::move(*verifier));
    start();
    expect_health(client().get("/health"), false, "default unreachable, no token");
    expect_health(client().get("/health", {{"x-orvel-connection", "other"}}), true, "other still answers");
}

TEST_F(Layers, WithoutAnyConnectionPoolTakingRequestsFail) {
    registry_ = std::make_shared<ConnectionRegistry>("missing");
    start();
    expect_error(client().get("/health"), 500, "INTERNAL_ERROR", "An internal error occurred", "/health");
}

TEST_F(Layers, AKnownTenantOverridesTheConnectionAndBringsItsRole) {
    auto gone = unreachable_pool();
    ASSERT_TRUE(gone);
    registry_->register_tenant("down", entry("down", "Down", *gone));
    registry_->register_tenant("readers", entry("readers", "Readers", other_pool(), uuid(kOrgUser),
                                                auth::OrgRole::Viewer));
    registry_->register_tenant("writers", entry("writers", "Writers", other_pool(), uuid(kOrgUser),
                                                auth::OrgRole::Editor));
    start();

    expect_health(client().get("/health", {{"x-orvel-tenant", "down"}, {"x-orvel-connection", "default"}}), false,
                  "tenant over connection");
    expect_health(client().get("/health", {{"x-orvel-tenant", "Down"}}), true, "tenant ids are case-sensitive");

    const json invite = {{"email", "ann@example.test"}};
    support::ScopedEnv admin("ORVEL_ORG_ROLE", "admin");
    expect_read_only_refusal(
        client().send_json("POST", "/api/admin/org/members", invite,
                           {{"x-orvel-tenant", "readers"}, {"x-orvel-connection", "default"}}),
        "viewer tenant");
    {
        support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
        auto response = client().send_json("POST", "/api/admin/org/members", invite, {{"x-orvel-tenant", "writers"}});
        EXPECT_NE(response.body, kReadOnlyText) << "an editor tenant overrides the environment";
        EXPECT_EQ(response.status, 403) << response.body;  // the admin check, not the guard
    }

    // The tenant's organisation is whose data the request acts on, and its user
    // row is made in the tenant's database.
    auto me = client().get("/api/me", {{"x-orvel-tenant", "readers"}});
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["user_id"], kOrgUser);
    EXPECT_EQ(query_value(other_pool(), "SELECT count(*) FROM users WHERE user_id = $1::uuid", kOrgUser), "1");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM users WHERE user_id = $1::uuid", kOrgUser), "0");
}

TEST_F(Layers, TheReadOnlyGuardFollowsTheEnvironmentRole) {
    start();
    struct Case {
        const char* role;  // nullptr: unset
        bool blocks_writes;
    };
    const std::vector<Case> cases = {
        {"viewer", true}, {"VIEWER", true}, {"Viewer", true}, {" viewer", false},
        {"viewer ", false}, {"owner", false}, {"editor", false}, {nullptr, false},
    };
    const std::string member = "/api/admin/org/members/" + std::string(kOrgUser);
    struct Write {
        const char* method;
        std::string target;
    };
    const std::vector<Write> writes = {{"POST", "/api/admin/org/members"},
                                       {"PUT", "/api/admin/org"},
                                       {"PATCH", member},
                                       {"DELETE", member}};
    for (const Case& c : cases) {
        const std::string context = c.role ? std::string("'") + c.role + "'" : std::string("unset");
        support::ScopedEnv env("ORVEL_ORG_ROLE", c.role);
        for (const auto& [method, target] : writes) {
            auto response = client().request(method, target, "{}", {{"Content-Type", "application/json"}});
            if (c.blocks_writes) {
                expect_read_only_refusal(response, context + " " + method);
            } else {
                EXPECT_NE(response.body, kReadOnlyText) << context << " " << method;
            }
        }
        for (const char* method : {"GET", "OPTIONS", "PROPFIND"}) {
            auto response = client().request(method, "/api/admin/org");
            EXPECT_NE(response.body, kReadOnlyText) << context << " " << method;
        }
    }
}

TEST_F(Layers, AConnectionRoleOverridesTheEnvironmentRole) {
    registry_->register_connection(entry("editing", "Editing", main_pool(), std::nullopt, auth::OrgRole::Editor));
    registry_->register_connection(entry("reading", "Reading", main_pool(), std::nullopt, auth::OrgRole::Viewer));
    start();
    auto patch = [&](const char* connection) {
        HeaderList headers;
        if (connection) headers.emplace_back("x-orvel-connection", connection);
        return client().send_json("PATCH", "/api/admin/org", json{{"name", "x"}}, headers);
    };
    {
        support::ScopedEnv env("ORVEL_ORG_ROLE", "viewer");
        expect_read_only_refusal(patch(nullptr), "viewer env, no connection header");
        EXPECT_NE(patch("editing").body, kReadOnlyText) << "editor connection";
    }
    for (const char* role : {static_cast<const char*>(nullptr), "admin"}) {
        support::ScopedEnv env("ORVEL_ORG_ROLE", role);
        expect_read_only_refusal(patch("reading"), role ? "viewer connection, env admin" : "viewer connection");
        EXPECT_NE(patch(nullptr).body, kReadOnlyText) << "default connection";
    }
}

TEST_F(Layers, MeReadsTheMainDatabaseWhateverTheConnection) {
    start();
    const std::string user = "9f0e5c1e-2d3b-4c4a-8b5a-6e7f8091a2b3";
    ASSERT_EQ(query_value(main_pool(), "INSERT INTO users (user_id, display_name) VALUES ($1::uuid, 'Main') "
                                       "RETURNING display_name",
                          user),
              "Main");
    ASSERT_EQ(query_value(other_pool(), "INSERT INTO users (user_id, display_name) VALUES ($1::uuid, 'Other') "
                                        "RETURNING display_name",
                          user),
              "Other");
    struct Case {
        const char* user_env;
        HeaderList headers;
        json display_name;
    };
    const std::vector<Case> cases = {
        {"9F0E5C1E-2D3B-4C4A-8B5A-6E7F8091A2B3", {{"x-orvel-connection", "other"}}, "Main"},
        {"{9f0e5c1e-2d3b-4c4a-8b5a-6e7f8091a2b3}", {}, "Main"},
        {"9f0e5c1e2d3b4c4a8b5a6e7f8091a2b3", {}, "Main"},
    };
    for (const Case& c : cases) {
        support::ScopedEnv env("ORVEL_USER_ID", c.user_env);
        auto response = client().get("/api/me", c.headers);
        ASSERT_EQ(response.status, 200) << c.user_env << ": " << response.body;
        EXPECT_EQ(response.body, ordered_json({{"user_id", user}, {"display_name", c.display_name}}).dump()) << c.user_env;
    }

    // A user first seen over another connection has no profile in the main database.
    support::ScopedEnv env("ORVEL_USER_ID", kOrgUser);
    auto fresh = client().get("/api/me", {{"x-orvel-connection", "other"}});
    EXPECT_EQ(fresh.body, ordered_json({{"user_id", kOrgUser}, {"display_name", nullptr}}).dump());

    ASSERT_EQ(query_value(main_pool(), "UPDATE users SET display_name = '' WHERE user_id = $1::uuid RETURNING 'x'",
                          user),
              "x");
    support::ScopedEnv blank("ORVEL_USER_ID", user);
    EXPECT_EQ(client().get("/api/me").json()["display_name"], "") << "an empty name is not null";
}

TEST_F(Layers, ConnectionsAreListedSortedWhateverTheHeaders) {
    registry_->register_connection(entry("default-b", "Second", main_pool()));
    registry_->register_connection(entry("Zed", "Capital", main_pool()));
    registry_->register_tenant("acme", entry("acme", "Acme", other_pool()));
    start();
    const ordered_json expected = {
        {"connections", ordered_json::array({ordered_json{{"id", "Zed"}, {"name", "Capital"}},
                                             ordered_json{{"id", "default"}, {"name", "Local"}},
                                             ordered_json{{"id", "default-b"}, {"name", "Second"}},
                                             ordered_json{{"id", "other"}, {"name", "Other"}}})},
        {"default", "default"},
    };
    for (const HeaderList& headers : {HeaderList{}, HeaderList{{"x-orvel-connection", "other"}},
                                      HeaderList{{"x-orvel-tenant", "acme"}}}) {
        auto response = client().get("/api/connections", headers);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), "application/json");
        EXPECT_EQ(response.body, expected.dump()) << (headers.empty() ? "no headers" : headers[0].first);
    }
}

// An unknown /api path is the router's, not the interface's: it passes the
// layers like any request, so a viewer's write meets the guard, and a read
// gets the coded 404; other unknown paths still go to the interface.
TEST_F(Layers, UnknownApiPathsPassTheLayersBeforeTheCodedNotFound) {
    state_->connection_registry = registry_;
    auto router = lib::build_router(*state_);
    ASSERT_TRUE(router) << router.error().fmt();
    router->fallback([](http::Request&) -> Result<http::Response> { return http::Response::text(200, "interface"); });
    support::TestServer server(std::move(*router));
    auto client = server.client();

    {
        support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
            expect_read_only_refusal(client.request(method, "/api/x", "{}", {{"Content-Type", "application/json"}}),
                                     std::string("viewer ") + method);
        }
        expect_error(client.get("/api/x"), 404, "NOT_FOUND", "No such route", "viewer GET");
    }
    expect_error(client.request("POST", "/api/x"), 404, "NOT_FOUND", "No such route", "editor POST");
    expect_error(client.get("/api/orchestration/nothing/here"), 404, "NOT_FOUND", "No such route", "deep path");
    EXPECT_EQ(client.get("/settings").body, "interface");
}

}  // namespace
}  // namespace app_test
