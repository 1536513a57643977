// The organisation admin routes over HTTP: who may use them, which
// organisation they act on, and what they answer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;
using support::HeaderList;

constexpr std::string_view kAdminRequired = "This action requires organization admin role";
constexpr std::string_view kBadRole = "Role must be 'viewer', 'editor', or 'admin'";
constexpr std::string_view kJsonContentType = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON";
constexpr std::string_view kDataPrefix = "Failed to deserialize the JSON body into the target type: ";

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

class AdminRoutes : public AppTest {
protected:
    std::string insert_org(const db::Pool& pool, std::string_view slug, std::string_view created_at) {
        return query_value(pool,
                           "INSERT INTO organizations (slug, name, created_at) VALUES ($1, $2, $3::timestamptz) "
                           "RETURNING org_id",
                           slug, "Org " + std::string(slug), created_at);
    }

    // A membership that the caller (the local default user) holds.
    std::string add_caller(const db::Pool& pool, const std::string& org_id, std::string_view role) {
        return query_value(pool,
                           "INSERT INTO org_members (org_id, user_id, email, role) "
                           "VALUES ($1::uuid, $2::uuid, 'me@example.test', $3) RETURNING id",
                           org_id, kDefaultUser, role);
    }

    std::string member_count(const db::Pool& pool) { return query_value(pool, "SELECT count(*) FROM org_members"); }

    support::HttpResponse post(std::string_view target, const json& body, HeaderList headers = {}) {
        return client().send_json("POST", target, body, std::move(headers));
    }
    support::HttpResponse patch(std::string_view target, const json& body, HeaderList headers = {}) {
        return client().send_json("PATCH", target, body, std::move(headers));
    }
};

TEST_F(AdminRoutes, OnlyAnAdminOfTheCallersOwnOrganisationGetsIn) {
    const std::string org = insert_org(main_pool(), "acme", "2026-01-01T00:00:00Z");
    const std::string editor_org = insert_org(main_pool(), "editors", "2026-01-02T00:00:00Z");
    add_caller(main_pool(), editor_org, "editor");
    const std::string bare_org = insert_org(main_pool(), "bare", "2026-01-03T00:00:00Z");
    start();
    struct Case {
        const char* name;
        const char* org_user;  // ORVEL_ORG_USER_ID; nullptr: unset
        const char* role;      // ORVEL_ORG_ROLE; nullptr: unset
        int status;
        std::string_view code;
        std::string_view message;
    };
    const std::string missing = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
    const std::vector<Case> cases = {
        {"no organisation, no role", nullptr, nullptr, 403, "FORBIDDEN", kAdminRequired},
        {"admin role but no organisation", nullptr, "admin", 403, "FORBIDDEN", kAdminRequired},
        {"organisation without a role is editor", org.c_str(), nullptr, 403, "FORBIDDEN", kAdminRequired},
        {"editor", org.c_str(), "editor", 403, "FORBIDDEN", kAdminRequired},
        {"viewer reading", org.c_str(), "viewer", 403, "FORBIDDEN", kAdminRequired},
        {"admin without a membership", bare_org.c_str(), "admin", 403, "FORBIDDEN", kAdminRequired},
        {"admin holding an editor membership", editor_org.c_str(), "owner", 403, "FORBIDDEN", kAdminRequired},
        {"organisation missing", missing.c_str(), "admin", 404, "NOT_FOUND", "not found"},
    };
    for (const Case& c : cases) {
        support::ScopedEnv org_user("ORVEL_ORG_USER_ID", c.org_user);
        support::ScopedEnv role("ORVEL_ORG_ROLE", c.role);
        expect_error(client().get("/api/admin/org"), c.status, c.code, c.message, c.name);
        auto invited = post("/api/admin/org/members", {{"email", "x@example.test"}});
        if (c.role && std::string_view(c.role) == "viewer") {
            expect_read_only_refusal(invited, std::string(c.name) + " (invite)");
        } else {
            expect_error(invited, c.status, c.code, c.message, std::string(c.name) + " (invite)");
        }
    }
    EXPECT_EQ(member_count(main_pool()), "1") << "no refused request changed anything";
}

TEST_F(AdminRoutes, AnAdminManagesTheOrganisationAndItsMembers) {
    const std::string org = insert_org(main_pool(), "acme", "2026-01-01T00:00:00Z");
    const std::string me = add_caller(main_pool(), org, "admin");
    support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org);
    support::ScopedEnv role("ORVEL_ORG_ROLE", "ADMIN");
    start();

    auto got = client().get("/api/admin/org");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["org"]["org_id"], org);
    EXPECT_EQ(got.json()["org"]["name"], "Org acme");

    auto renamed = patch("/api/admin/org", {{"name", "Acme Ltd"}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["org"]["name"], "Acme Ltd");
    EXPECT_EQ(renamed.json()["org"]["keycloak_realm"], nullptr);
    EXPECT_EQ(query_value(main_pool(), "SELECT name FROM organizations WHERE org_id = $1::uuid", org), "Acme Ltd");

    auto invited = post("/api/admin/org/members", {{"email", "Ann@Example.test "}});
    ASSERT_EQ(invited.status, 200) << invited.body;
    const json member = invited.json()["member"];
    EXPECT_EQ(member["email"], "Ann@Example.test ") << "stored exactly as sent";
    EXPECT_EQ(member["role"], "editor") << "the default role";
    EXPECT_EQ(member["org_id"], org);
    EXPECT_EQ(member["invited_by"], kDefaultUser);
    EXPECT_EQ(member["user_id"], nullptr);
    const std::string ann = member["id"].get<std::string>();

    expect_error(post("/api/admin/org/members", {{"email", "bob@example.test"}, {"role", "owner"}}), 400,
                 "BAD_REQUEST", kBadRole, "owner is no member role");
    expect_error(post("/api/admin/org/members", {{"email", "Ann@Example.test "}, {"role", "viewer"}}), 409,
                 "CONFLICT", "This email is already a member of the organization", "duplicate");

    auto members = client().get("/api/admin/org/members");
    ASSERT_EQ(members.status, 200) << members.body;
    ASSERT_EQ(members.json()["members"].size(), 2u) << members.body;
    EXPECT_EQ(members.json()["members"][0]["id"], me) << "oldest invitation first";
    EXPECT_EQ(members.json()["members"][1]["id"], ann);

    expect_error(patch("/api/admin/org/members/" + ann, {{"role", "Admin"}}), 400, "BAD_REQUEST", kBadRole,
                 "role compared byte for byte");
    auto changed = patch("/api/admin/org/members/" + ann, {{"role", "viewer"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["member"]["role"], "viewer");

    auto removed = client().request("DELETE", "/api/admin/org/members/" + ann);
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(removed.body, "");
    expect_error(client().request("DELETE", "/api/admin/org/members/" + ann), 404, "NOT_FOUND", "not found",
                 "removed twice");
    EXPECT_EQ(member_count(main_pool()), "1");
}

TEST_F(AdminRoutes, MembersOfAnotherOrganisationAndBadIdsAreOutOfReach) {
    const std::string org = insert_org(main_pool(), "acme", "2026-01-01T00:00:00Z");
    add_caller(main_pool(), org, "admin");
    const std::string rival = insert_org(main_pool(), "rival", "2026-02-01T00:00:00Z");
    const std::string stranger = query_value(main_pool(),
                                             "INSERT INTO org_members (org_id, email, role) "
                                             "VALUES ($1::uuid, 'eve@example.test', 'editor') RETURNING id",
                                             rival);
    support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org);
    support::ScopedEnv role("ORVEL_ORG_ROLE", "admin");
    start();

    const std::string target = "/api/admin/org/members/" + stranger;
    expect_error(patch(target, {{"role", "admin"}}), 404, "NOT_FOUND", "not found", "update a stranger");
    expect_error(client().request("DELETE", target), 404, "NOT_FOUND", "not found", "remove a stranger");
    EXPECT_EQ(query_value(main_pool(), "SELECT role FROM org_members WHERE id = $1::uuid", stranger), "editor");

    for (const char* method : {"PATCH", "DELETE"}) {
        auto response = client().request(method, "/api/admin/org/members/not-a-uuid", R"({"role":"viewer"})",
                                         {{"Content-Type", "application/json"}});
        EXPECT_EQ(response.status, 400) << method;
        EXPECT_TRUE(starts_with(response.body, "Invalid URL: ")) << method << ": " << response.body;
    }
}

TEST_F(AdminRoutes, BodiesTheJsonReaderCannotTakeAreRefusedAsText) {
    const std::string org = insert_org(main_pool(), "acme", "2026-01-01T00:00:00Z");
    add_caller(main_pool(), org, "admin");
    support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org);
    support::ScopedEnv role("ORVEL_ORG_ROLE", "admin");
    start();
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        std::string body;
        HeaderList headers;
        int status;
        std::string_view text;  // the whole text for 415, else its beginning
    };
    const HeaderList json_type = {{"Content-Type", "application/json"}};
    const std::vector<Case> cases = {
        {"no content type", "POST", "/api/admin/org/members", R"({"email":"a@x"})", {}, 415, kJsonContentType},
        {"text content type", "PATCH", "/api/admin/org", R"({"name":"x"})", {{"Content-Type", "text/plain"}}, 415,
         kJsonContentType},
        {"not JSON", "POST", "/api/admin/org/members", "{email", json_type, 400, kSyntaxPrefix},
        {"missing email", "POST", "/api/admin/org/members", R"({"role":"viewer"})", json_type, 422, kDataPrefix},
        {"email given twice", "POST", "/api/admin/org/members", R"({"email":"a@x","email":"b@x"})", json_type, 422,
         kDataPrefix},
        {"null role", "POST", "/api/admin/org/members", R"({"email":"a@x","role":null})", json_type, 422,
         kDataPrefix},
        {"name not text", "PATCH", "/api/admin/org", R"({"name":5})", json_type, 422, kDataPrefix},
        {"missing role", "PATCH", "/api/admin/org/members/6fa459ea-ee8a-3ca4-894e-db77e160355e", "{}", json_type,
         422, kDataPrefix},
    };
    for (const Case& c : cases) {
        auto response = client().request(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
        if (c.status == 415) {
            EXPECT_EQ(response.body, c.text) << c.name;
        } else {
            EXPECT_TRUE(starts_with(response.body, c.text)) << c.name << ": " << response.body;
        }
    }
    EXPECT_EQ(member_count(main_pool()), "1");
    EXPECT_EQ(query_value(main_pool(), "SELECT name FROM organizations"), "Org acme");
}

TEST_F(AdminRoutes, TheCallersOwnOrganisationIsUsedNotTheNewest) {
    const std::string older = insert_org(main_pool(), "older", "2025-01-01T00:00:00Z");
    add_caller(main_pool(), older, "admin");
    const std::string newer = insert_org(main_pool(), "newer", "2026-06-01T00:00:00Z");
    add_caller(main_pool(), newer, "admin");
    support::ScopedEnv role("ORVEL_ORG_ROLE", "admin");
    start();

    for (const std::string& org : {older, newer}) {
        support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org);
        auto got = client().get("/api/admin/org");
        ASSERT_EQ(got.status, 200) << got.body;
        EXPECT_EQ(got.json()["org"]["org_id"], org);
        auto invited = post("/api/admin/org/members", {{"email", "ann@example.test"}});
        ASSERT_EQ(invited.status, 200) << invited.body;
        EXPECT_EQ(invited.json()["member"]["org_id"], org);
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM org_members WHERE email = 'ann@example.test'"), "2");
}

TEST_F(AdminRoutes, ATenantsAdminWorksOnTheTenantsDatabase) {
    const std::string org = insert_org(other_pool(), "tenant-org", "2026-01-01T00:00:00Z");
    add_caller(other_pool(), org, "admin");
    registry_->register_tenant("acme", entry("acme", "Acme", other_pool(), uuid(org), auth::OrgRole::Admin));
    start();

    auto got = client().get("/api/admin/org", {{"x-orvel-tenant", "acme"}});
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.json()["org"]["org_id"], org);
    auto invited = post("/api/admin/org/members", {{"email", "ann@example.test"}}, {{"x-orvel-tenant", "acme"}});
    ASSERT_EQ(invited.status, 200) << invited.body;
    EXPECT_EQ(member_count(other_pool()), "2");

    expect_error(client().get("/api/admin/org"), 403, "FORBIDDEN", kAdminRequired, "without the tenant");
}

}  // namespace
}  // namespace app_test
