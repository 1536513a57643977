#include "app/org_admin_requests.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(UpdateOrgRequest,
    optional("name", &R::name),
    optional("keycloak_realm", &R::keycloak_realm))

MORVEX_RECORD_FIELDS(InviteMemberRequest,
    required("email", &R::email),
    defaulted("role", &R::role, "editor"))

MORVEX_RECORD_FIELDS(UpdateMemberRequest,
    required("role", &R::role))

// clang-format on

Result<auth::OrgRole> parse_member_role(std::string_view role) {
    if (role == "viewer") return auth::OrgRole::Viewer;
    if (role == "editor") return auth::OrgRole::Editor;
    if (role == "admin") return auth::OrgRole::Admin;
    return std::unexpected(AppError::bad_request(std::string(kInvalidMemberRoleMessage)));
}

}  // namespace orvel_backend::models
