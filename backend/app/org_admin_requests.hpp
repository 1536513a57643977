#pragma once

// Bodies of the organisation administration routes under /api/admin/org.

#include <optional>
#include <string>
#include <string_view>

#include "core/auth_user.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace orvel_backend::models {

// PATCH /api/admin/org: an absent or null member leaves the stored value as it is.
struct UpdateOrgRequest {
    std::optional<std::string> name;
    std::optional<std::string> keycloak_realm;
};
MORVEX_RECORD(UpdateOrgRequest);

// POST /api/admin/org/members.
struct InviteMemberRequest {
    std::string email;
    std::string role = "editor";
};
MORVEX_RECORD(InviteMemberRequest);

// PATCH /api/admin/org/members/{id}.
struct UpdateMemberRequest {
    std::string role;
};
MORVEX_RECORD(UpdateMemberRequest);

inline constexpr std::string_view kInvalidMemberRoleMessage = "Role must be 'viewer', 'editor', or 'admin'";

// The role a member route may hand out: exactly "viewer", "editor" or
// "admin". Unlike the role names read from tokens and the environment, no
// other letter case and no alias is accepted here.
Result<auth::OrgRole> parse_member_role(std::string_view role);

}  // namespace orvel_backend::models
