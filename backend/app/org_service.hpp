#pragma once

// Organisations and their members in the database that serves a request.
// None of these operations looks at the caller: who may call them, and on
// which organisation, is the admin routes' decision.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "app/org_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::org_service {

inline constexpr std::string_view kNotFoundMessage = "not found";
inline constexpr std::string_view kDuplicateMemberMessage =
    "This email is already a member of the organization";

// NotFound "not found" when no organisation has the id.
Result<models::Organization> get_org(const db::Pool& pool, const Uuid& org_id);

// Every organisation, newest first.
Result<std::vector<models::Organization>> list_orgs(const db::Pool& pool);

// Replaces the name and the realm where a value is given (an empty text is a
// value) and stamps updated_at in any case; NotFound when no organisation has the id.
Result<models::Organization> update_org(const db::Pool& pool, const Uuid& org_id,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& keycloak_realm);

// The organisation's members, oldest invitation first.
Result<std::vector<models::OrgMember>> list_members(const db::Pool& pool, const Uuid& org_id);

// Invites the address, stored exactly as given, with the role. A role other
// than "viewer", "editor" or "admin" is refused before anything is read, a
// missing organisation is NotFound, and an address already in the
// organisation is a Conflict.
Result<models::OrgMember> invite_member(const db::Pool& pool, const Uuid& org_id, std::string_view email,
                                        std::string_view role, const Uuid& invited_by);

// Replaces a member's role; the role is checked first. A member id of another
// organisation is NotFound, like one that names no row.
Result<models::OrgMember> update_member_role(const db::Pool& pool, const Uuid& org_id, const Uuid& member_id,
                                             std::string_view role);

// Deletes a membership; a member id of another organisation is NotFound and deletes nothing.
Result<void> remove_member(const db::Pool& pool, const Uuid& org_id, const Uuid& member_id);

// The membership of the user in the organisation, if any: what the admin
// routes check the caller against.
Result<std::optional<models::OrgMember>> find_member_by_user(const db::Pool& pool, const Uuid& org_id,
                                                             const Uuid& user_id);

}  // namespace orvel_backend::services::org_service
