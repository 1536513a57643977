// Organisations and their members against a freshly migrated database.

#include "app/org_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"
#include "app/org_admin_requests.hpp"
#include "app/org_records.hpp"

namespace {

using support::uuid;

using namespace orvel_backend;
using error::ErrorKind;
namespace org_service = services::org_service;

constexpr std::string_view kInviter = support::kDefaultUserId;

template <class T>
void expect_error(const Result<T>& result, ErrorKind kind, std::string_view message,
                  std::string_view context) {
    ASSERT_FALSE(result) << context;
    EXPECT_EQ(result.error().kind(), kind) << context << ": " << result.error().fmt();
    EXPECT_EQ(result.error().message(), message) << context;
}

class OrgService : public support::MigratedDatabase {
protected:
    Uuid insert_org(std::string_view slug, std::string_view created_at = "2026-01-01T00:00:00Z") {
        return uuid(
            value("INSERT INTO organizations (slug, name, created_at) VALUES ($1, $2, $3::timestamptz) "
                  "RETURNING org_id",
                  slug, std::string("Org ") + std::string(slug), created_at));
    }

    models::OrgMember invite(const Uuid& org_id, std::string_view email, std::string_view role = "editor") {
        auto member = org_service::invite_member(pool(), org_id, email, role, uuid(kInviter));
        EXPECT_TRUE(member) << email << ": " << member.error().fmt();
        return member.value_or(models::OrgMember{});
    }

    std::string member_count(const Uuid& org_id) {
        return value("SELECT count(*) FROM org_members WHERE org_id = $1::uuid", org_id.to_string());
    }
};

TEST_F(OrgService, ListsAreEmptyWithoutRows) {
    auto orgs = org_service::list_orgs(pool());
    ASSERT_TRUE(orgs) << orgs.error().fmt();
    EXPECT_TRUE(orgs->empty());

    auto members = org_service::list_members(pool(), insert_org("empty"));
    ASSERT_TRUE(members) << members.error().fmt();
    EXPECT_TRUE(members->empty());
}

TEST_F(OrgService, OrganisationsComeNewestFirst) {
    insert_org("middle", "2026-02-01T00:00:00Z");
    insert_org("newest", "2026-03-01T00:00:00Z");
    insert_org("oldest", "2026-01-01T00:00:00Z");

    auto orgs = org_service::list_orgs(pool());
    ASSERT_TRUE(orgs) << orgs.error().fmt();
    ASSERT_EQ(orgs->size(), 3u);
    EXPECT_EQ((*orgs)[0].slug, "newest");
    EXPECT_EQ((*orgs)[1].slug, "middle");
    EXPECT_EQ((*orgs)[2].slug, "oldest");
}

TEST_F(OrgService, GetOrgReadsTheRowOrIsNotFound) {
    auto org_id = insert_org("acme");
    sql("UPDATE organizations SET database_host = 'db.internal', keycloak_realm = 'acme' WHERE org_id = "
        "$1::uuid",
        org_id.to_string());

    auto org = org_service::get_org(pool(), org_id);
    ASSERT_TRUE(org) << org.error().fmt();
    EXPECT_EQ(org->org_id, org_id);
    EXPECT_EQ(org->slug, "acme");
    EXPECT_EQ(org->name, "Org acme");
    EXPECT_EQ(org->deployment, "desktop");
    EXPECT_EQ(org->database_name, std::nullopt);
    EXPECT_EQ(org->database_host, "db.internal");
    EXPECT_EQ(org->keycloak_realm, "acme");

    expect_error(org_service::get_org(pool(), Uuid::new_v4()), ErrorKind::NotFound, "not found",
                 "unknown id");
}

// Only an absent value keeps the stored one; every update stamps updated_at.
TEST_F(OrgService, UpdateOrgReplacesGivenValuesAndStampsTheTime) {
    struct Case {
        const char* label;
        std::optional<std::string> name;
        std::optional<std::string> realm;
        std::string expected_name;
        std::optional<std::string> expected_realm;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"nothing given", std::nullopt, std::nullopt, "Before", "old-realm"},
             {"empty name", "", std::nullopt, "", "old-realm"},
             {"both given", "After", "new-realm", "After", "new-realm"},
             {"realm only", std::nullopt, "", "Before", ""},
         }) {
        auto org_id = insert_org(c.label);
        sql("UPDATE organizations SET name = 'Before', keycloak_realm = 'old-realm', "
            "updated_at = '2000-01-01T00:00:00Z' WHERE org_id = $1::uuid",
            org_id.to_string());

        auto org = org_service::update_org(pool(), org_id, c.name, c.realm);
        ASSERT_TRUE(org) << c.label << ": " << org.error().fmt();
        EXPECT_EQ(org->name, c.expected_name) << c.label;
        EXPECT_EQ(org->keycloak_realm, c.expected_realm) << c.label;
        EXPECT_GT(org->updated_at, org->created_at) << c.label;
        EXPECT_EQ(
            value("SELECT updated_at > '2000-01-01T00:00:00Z' FROM organizations WHERE org_id = $1::uuid",
                  org_id.to_string()),
            "t")
            << c.label;
        auto stored = org_service::get_org(pool(), org_id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name, c.expected_name) << c.label;
    }

    expect_error(org_service::update_org(pool(), Uuid::new_v4(), "x", std::nullopt), ErrorKind::NotFound,
                 "not found", "unknown id");
}

TEST_F(OrgService, InvitationStoresTheAddressAsSentWithNoUserYet) {
    auto org_id = insert_org("acme");

    auto member = org_service::invite_member(pool(), org_id, " Ann@Example.com ", "viewer", uuid(kInviter));
    ASSERT_TRUE(member) << member.error().fmt();
    EXPECT_EQ(member->org_id, org_id);
    EXPECT_EQ(member->email, " Ann@Example.com ");
    EXPECT_EQ(member->role, "viewer");
    EXPECT_EQ(member->user_id, std::nullopt);
    EXPECT_EQ(member->accepted_at, std::nullopt);
    EXPECT_EQ(member->invited_by, uuid(kInviter));
    EXPECT_FALSE(member->id.is_nil());

    // Addresses are not normalised: another spelling is another member.
    invite(org_id, "ann@example.com");
    EXPECT_EQ(member_count(org_id), "2");
}

TEST_F(OrgService, MembersComeInInvitationOrder) {
    auto org_id = insert_org("acme");
    auto first = invite(org_id, "first@example.com");
    auto second = invite(org_id, "second@example.com");
    auto third = invite(org_id, "third@example.com");
    // Insertion order must not be what decides.
    sql("UPDATE org_members SET invited_at = '2020-01-01T00:00:00Z' WHERE id = $1::uuid",
        third.id.to_string());
    sql("UPDATE org_members SET invited_at = '2030-01-01T00:00:00Z' WHERE id = $1::uuid",
        first.id.to_string());
    invite(insert_org("other"), "elsewhere@example.com");

    auto members = org_service::list_members(pool(), org_id);
    ASSERT_TRUE(members) << members.error().fmt();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].id, third.id);
    EXPECT_EQ((*members)[1].id, second.id);
    EXPECT_EQ((*members)[2].id, first.id);
}

// The role must be one of the three words byte for byte, and is checked
// before anything is read: a bad role for a missing organisation is 400, not 404.
TEST_F(OrgService, RoleRuleComesBeforeAnyStatement) {
    auto org_id = insert_org("acme");
    auto member = invite(org_id, "ann@example.com", "viewer");
    for (std::string_view role : {"Admin", " admin", "admin ", "owner", "EDITOR", "viewers", "", "edit"}) {
        std::string context = "role '" + std::string(role) + "'";
        expect_error(org_service::invite_member(pool(), org_id, "bob@example.com", role, uuid(kInviter)),
                     ErrorKind::BadRequest, models::kInvalidMemberRoleMessage, context + ", invite");
        expect_error(
            org_service::invite_member(pool(), Uuid::new_v4(), "bob@example.com", role, uuid(kInviter)),
            ErrorKind::BadRequest, models::kInvalidMemberRoleMessage, context + ", missing org");
        expect_error(org_service::update_member_role(pool(), org_id, member.id, role), ErrorKind::BadRequest,
                     models::kInvalidMemberRoleMessage, context + ", update");
        expect_error(org_service::update_member_role(pool(), org_id, Uuid::new_v4(), role),
                     ErrorKind::BadRequest, models::kInvalidMemberRoleMessage,
                     context + ", update unknown id");
    }
    EXPECT_EQ(member_count(org_id), "1");
    EXPECT_EQ(value("SELECT role FROM org_members WHERE id = $1::uuid", member.id.to_string()), "viewer");

    for (std::string_view role : {"viewer", "editor", "admin"}) {
        auto invited = org_service::invite_member(pool(), org_id, std::string(role) + "@example.com", role,
                                                  uuid(kInviter));
        ASSERT_TRUE(invited) << role << ": " << invited.error().fmt();
        EXPECT_EQ(invited->role, role);
    }
}

TEST_F(OrgService, InvitationIntoAMissingOrganisationIsNotFound) {
    expect_error(
        org_service::invite_member(pool(), Uuid::new_v4(), "ann@example.com", "editor", uuid(kInviter)),
        ErrorKind::NotFound, "not found", "missing org");
    EXPECT_EQ(value("SELECT count(*) FROM org_members"), "0");
}

TEST_F(OrgService, SameAddressTwiceInOneOrganisationIsAConflict) {
    auto acme = insert_org("acme");
    auto other = insert_org("other");
    invite(acme, "ann@example.com", "viewer");

    expect_error(org_service::invite_member(pool(), acme, "ann@example.com", "admin", uuid(kInviter)),
                 ErrorKind::Conflict, org_service::kDuplicateMemberMessage, "second invitation");
    EXPECT_EQ(member_count(acme), "1");
    EXPECT_EQ(value("SELECT role FROM org_members WHERE org_id = $1::uuid", acme.to_string()), "viewer");

    invite(other, "ann@example.com");
    EXPECT_EQ(member_count(other), "1");
}

TEST_F(OrgService, UpdateMemberRoleActsOnlyWithinTheOrganisation) {
    auto acme = insert_org("acme");
    auto other = insert_org("other");
    auto member = invite(acme, "ann@example.com", "viewer");

    expect_error(org_service::update_member_role(pool(), other, member.id, "admin"), ErrorKind::NotFound,
                 "not found", "member of another organisation");
    expect_error(org_service::update_member_role(pool(), acme, Uuid::new_v4(), "admin"), ErrorKind::NotFound,
                 "not found", "unknown member");
    EXPECT_EQ(value("SELECT role FROM org_members WHERE id = $1::uuid", member.id.to_string()), "viewer");

    auto changed = org_service::update_member_role(pool(), acme, member.id, "admin");
    ASSERT_TRUE(changed) << changed.error().fmt();
    EXPECT_EQ(changed->role, "admin");
    EXPECT_EQ(changed->email, "ann@example.com");
    EXPECT_EQ(changed->invited_at, member.invited_at);
}

TEST_F(OrgService, RemoveMemberActsOnlyWithinTheOrganisation) {
    auto acme = insert_org("acme");
    auto other = insert_org("other");
    auto member = invite(acme, "ann@example.com");
    auto kept = invite(acme, "bob@example.com");

    expect_error(org_service::remove_member(pool(), other, member.id), ErrorKind::NotFound, "not found",
                 "member of another organisation");
    EXPECT_EQ(member_count(acme), "2");

    auto removed = org_service::remove_member(pool(), acme, member.id);
    ASSERT_TRUE(removed) << removed.error().fmt();
    EXPECT_EQ(value("SELECT id FROM org_members WHERE org_id = $1::uuid", acme.to_string()),
              kept.id.to_string());

    expect_error(org_service::remove_member(pool(), acme, member.id), ErrorKind::NotFound, "not found",
                 "removed twice");
}

TEST_F(OrgService, FindsAUsersMembershipInTheOrganisationOnly) {
    auto acme = insert_org("acme");
    auto other = insert_org("other");
    auto user_id = Uuid::new_v4();
    auto member = invite(acme, "ann@example.com", "admin");
    invite(acme, "bob@example.com");

    auto none = org_service::find_member_by_user(pool(), acme, user_id);
    ASSERT_TRUE(none) << none.error().fmt();
    EXPECT_EQ(*none, std::nullopt);

    sql("UPDATE org_members SET user_id = $1::uuid, accepted_at = now() WHERE id = $2::uuid",
        user_id.to_string(), member.id.to_string());
    auto found = org_service::find_member_by_user(pool(), acme, user_id);
    ASSERT_TRUE(found) << found.error().fmt();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->id, member.id);
    EXPECT_EQ((*found)->role, "admin");
    EXPECT_EQ((*found)->user_id, user_id);
    EXPECT_NE((*found)->accepted_at, std::nullopt);

    auto elsewhere = org_service::find_member_by_user(pool(), other, user_id);
    ASSERT_TRUE(elsewhere) << elsewhere.error().fmt();
    EXPECT_EQ(*elsewhere, std::nullopt);

    // One membership per user and organisation, so the answer is never a guess.
    auto conn = pool().acquire();
    ASSERT_TRUE(conn);
    auto second = (*conn)->execute(
        "UPDATE org_members SET user_id = $1::uuid WHERE org_id = $2::uuid AND email = 'bob@example.com'",
        user_id.to_string(), acme.to_string());
    ASSERT_FALSE(second);
    ASSERT_NE(second.error().db_error(), nullptr);
    EXPECT_EQ(second.error().db_error()->sqlstate, "23505");
}

TEST_F(OrgService, MissingTablesAreDatabaseErrors) {
    auto org_id = insert_org("acme");
    sql("DROP TABLE org_members");
    auto members = org_service::list_members(pool(), org_id);
    ASSERT_FALSE(members);
    EXPECT_EQ(members.error().kind(), ErrorKind::Database);
    EXPECT_EQ(members.error().message(), "relation \"org_members\" does not exist");
    auto invited = org_service::invite_member(pool(), org_id, "ann@example.com", "editor", uuid(kInviter));
    ASSERT_FALSE(invited);
    EXPECT_EQ(invited.error().kind(), ErrorKind::Database);
}

// The records' JSON: keys in table order, lower-case UUIDs, UTC timestamps, nulls written.
TEST_F(OrgService, RecordsWriteTheirJsonForm) {
    auto org_id = uuid(value(
        "INSERT INTO organizations (org_id, slug, name, deployment, database_name, created_at, updated_at) "
        "VALUES ('0A0B0C0D-0000-4000-8000-00000000000A', 'acme', 'Acme', 'cloud', 'acme_db', "
        "'2026-02-28 10:11:12.345678+02', '2026-03-01 00:00:00+00') RETURNING org_id"));
    auto org = org_service::get_org(pool(), org_id);
    ASSERT_TRUE(org) << org.error().fmt();
    EXPECT_EQ(record::write(models::OrgResponse{*org}),
              R"({"org":{"org_id":"0a0b0c0d-0000-4000-8000-00000000000a","slug":"acme","name":"Acme",)"
              R"("deployment":"cloud","database_name":"acme_db","database_host":null,"keycloak_realm":null,)"
              R"("created_at":"2026-02-28T08:11:12.345678Z","updated_at":"2026-03-01T00:00:00Z"}})");

    sql("INSERT INTO org_members (id, org_id, email, role, invited_by, invited_at) "
        "VALUES ('1b1b1b1b-1111-4111-8111-111111111111', $1::uuid, 'ann@example.com', 'editor', $2::uuid, "
        "'2026-03-02 12:00:00.5-05')",
        org_id.to_string(), std::string(kInviter));
    auto members = org_service::list_members(pool(), org_id);
    ASSERT_TRUE(members) << members.error().fmt();
    EXPECT_EQ(record::write(models::OrgMembersResponse{*members}),
              R"({"members":[{"id":"1b1b1b1b-1111-4111-8111-111111111111",)"
              R"("org_id":"0a0b0c0d-0000-4000-8000-00000000000a","user_id":null,"email":"ann@example.com",)"
              R"("role":"editor","invited_by":"a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1",)"
              R"("invited_at":"2026-03-02T17:00:00.500Z","accepted_at":null}]})");

    sql("UPDATE org_members SET user_id = invited_by, accepted_at = '2026-03-03T00:00:00.000001Z'");
    auto found = org_service::find_member_by_user(pool(), org_id, uuid(kInviter));
    ASSERT_TRUE(found && *found);
    auto json = record::write(models::OrgMemberResponse{**found});
    EXPECT_NE(json.find(R"("user_id":"a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("accepted_at":"2026-03-03T00:00:00.000001Z"})"), std::string::npos) << json;
    EXPECT_EQ(json.rfind(R"({"member":{"id":)", 0), 0u) << json;

    EXPECT_EQ(record::write(models::OrgMembersResponse{}), R"({"members":[]})");
}

}  // namespace
