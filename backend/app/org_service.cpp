#include "app/org_service.hpp"

#include <fmt/format.h>

#include "db/pool.hpp"
#include "app/org_admin_requests.hpp"

namespace orvel_backend::services::org_service {
namespace {

using models::Organization;
using models::OrgMember;
using models::UtcTime;

constexpr std::string_view kDuplicateMemberConstraint = "org_members_org_id_email_key";

// Timestamps leave the database as microseconds since the epoch, so that
// reading them depends on neither the session's time zone nor its date style.
constexpr std::string_view kOrganizationColumns =
    "org_id, slug, name, deployment, database_name, database_host, keycloak_realm, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

constexpr std::string_view kMemberColumns =
    "id, org_id, user_id, email, role, invited_by, "
    "(extract(epoch FROM invited_at) * 1000000)::int8 AS invited_at, "
    "(extract(epoch FROM accepted_at) * 1000000)::int8 AS accepted_at";

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

AppError undecodable(std::string_view column, std::string_view value, std::string_view expected) {
    return AppError::database(
        {fmt::format("column \"{}\" holds \"{}\", not {}", column, value, expected), ""});
}

Result<std::optional<UtcTime>> optional_time(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index) return std::unexpected(undecodable(column, "nothing", "a timestamp"));
    if (row.is_null(*index)) return std::optional<UtcTime>();
    auto micros = TRY(row.int64(*index));
    return std::optional<UtcTime>(UtcTime(std::chrono::microseconds(micros)));
}

Result<UtcTime> required_time(const db::Row& row, std::string_view column) {
    auto time = TRY(optional_time(row, column));
    if (!time) return std::unexpected(undecodable(column, "NULL", "a timestamp"));
    return *time;
}

Result<Organization> organization_from_row(const db::Row& row) {
    Organization org;
    org.org_id = TRY(row.uuid("org_id"));
    org.slug = TRY(row.text("slug"));
    org.name = TRY(row.text("name"));
    org.deployment = TRY(row.text("deployment"));
    org.database_name = TRY(row.opt_text("database_name"));
    org.database_host = TRY(row.opt_text("database_host"));
    org.keycloak_realm = TRY(row.opt_text("keycloak_realm"));
    org.created_at = TRY(required_time(row, "created_at"));
    org.updated_at = TRY(required_time(row, "updated_at"));
    return org;
}

Result<OrgMember> member_from_row(const db::Row& row) {
    OrgMember member;
    member.id = TRY(row.uuid("id"));
    member.org_id = TRY(row.uuid("org_id"));
    member.user_id = TRY(row.opt_uuid("user_id"));
    member.email = TRY(row.text("email"));
    member.role = TRY(row.text("role"));
    member.invited_by = TRY(row.opt_uuid("invited_by"));
    member.invited_at = TRY(required_time(row, "invited_at"));
    member.accepted_at = TRY(optional_time(row, "accepted_at"));
    return member;
}

template <class Record>
Result<std::vector<Record>> all_rows(const db::QueryResult& result,
                                     Result<Record> (*decode)(const db::Row&)) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) records.push_back(TRY(decode(row)));
    return records;
}

bool is_duplicate_member(const AppError& error) {
    const auto* db_error = error.db_error();
    return db_error && db_error->constraint == kDuplicateMemberConstraint;
}

}  // namespace

Result<Organization> get_org(const db::Pool& pool, const Uuid& org_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(
        conn->query_opt(fmt::format("SELECT {} FROM organizations WHERE org_id = $1", kOrganizationColumns),
                        org_id.to_string()));
    if (!row) return std::unexpected(not_found());
    return organization_from_row(*row);
}

Result<std::vector<Organization>> list_orgs(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    auto result = TRY(conn->execute(
        fmt::format("SELECT {} FROM organizations ORDER BY created_at DESC", kOrganizationColumns)));
    return all_rows(result, organization_from_row);
}

Result<Organization> update_org(const db::Pool& pool, const Uuid& org_id,
                                const std::optional<std::string>& name,
                                const std::optional<std::string>& keycloak_realm) {
    auto conn = TRY(pool.acquire());
    auto row =
        TRY(conn->query_opt(fmt::format("UPDATE organizations SET name = COALESCE($2, name), "
                                        "keycloak_realm = COALESCE($3, keycloak_realm), updated_at = now() "
                                        "WHERE org_id = $1 RETURNING {}",
                                        kOrganizationColumns),
                            org_id.to_string(), name, keycloak_realm));
    if (!row) return std::unexpected(not_found());
    return organization_from_row(*row);
}

Result<std::vector<OrgMember>> list_members(const db::Pool& pool, const Uuid& org_id) {
    auto conn = TRY(pool.acquire());
    auto result = TRY(conn->execute(
        fmt::format("SELECT {} FROM org_members WHERE org_id = $1 ORDER BY invited_at ASC", kMemberColumns),
        org_id.to_string()));
    return all_rows(result, member_from_row);
}

Result<OrgMember> invite_member(const db::Pool& pool, const Uuid& org_id, std::string_view email,
                                std::string_view role, const Uuid& invited_by) {
    TRY(models::parse_member_role(role));
    TRY(get_org(pool, org_id));
    // No lookup first: the unique key alone decides, so that two invitations
    // racing for one address cannot both get in.
    auto conn = TRY(pool.acquire());
    auto row = conn->query_one(
        fmt::format("INSERT INTO org_members (org_id, email, role, invited_by) VALUES ($1, $2, $3, $4) "
                    "RETURNING {}",
                    kMemberColumns),
        org_id.to_string(), email, role, invited_by.to_string());
    if (!row) {
        if (is_duplicate_member(row.error()))
            return std::unexpected(AppError::conflict(std::string(kDuplicateMemberMessage)));
        return std::unexpected(std::move(row).error());
    }
    return member_from_row(*row);
}

Result<OrgMember> update_member_role(const db::Pool& pool, const Uuid& org_id, const Uuid& member_id,
                                     std::string_view role) {
    TRY(models::parse_member_role(role));
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt(
        fmt::format("UPDATE org_members SET role = $3 WHERE id = $1 AND org_id = $2 RETURNING {}",
                    kMemberColumns),
        member_id.to_string(), org_id.to_string(), role));
    if (!row) return std::unexpected(not_found());
    return member_from_row(*row);
}

Result<void> remove_member(const db::Pool& pool, const Uuid& org_id, const Uuid& member_id) {
    auto conn = TRY(pool.acquire());
    auto result = TRY(conn->execute("DELETE FROM org_members WHERE id = $1 AND org_id = $2",
                                    member_id.to_string(), org_id.to_string()));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

Result<std::optional<OrgMember>> find_member_by_user(const db::Pool& pool, const Uuid& org_id,
                                                     const Uuid& user_id) {
    auto conn = TRY(pool.acquire());
    // The schema allows one membership per user and organisation; the order
    // only keeps the answer fixed where a table made elsewhere does not.
    auto row = TRY(conn->query_opt(
        fmt::format(
            "SELECT {} FROM org_members WHERE org_id = $1 AND user_id = $2 ORDER BY invited_at ASC LIMIT 1",
            kMemberColumns),
        org_id.to_string(), user_id.to_string()));
    if (!row) return std::optional<OrgMember>();
    return std::optional<OrgMember>(TRY(member_from_row(*row)));
}

}  // namespace orvel_backend::services::org_service
