#include "app/org_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(Organization,
    required("org_id", &R::org_id),
    required("slug", &R::slug),
    required("name", &R::name),
    required("deployment", &R::deployment),
    optional("database_name", &R::database_name),
    optional("database_host", &R::database_host),
    optional("keycloak_realm", &R::keycloak_realm),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(OrgMember,
    required("id", &R::id),
    required("org_id", &R::org_id),
    optional("user_id", &R::user_id),
    required("email", &R::email),
    required("role", &R::role),
    optional("invited_by", &R::invited_by),
    required("invited_at", &R::invited_at),
    optional("accepted_at", &R::accepted_at))

MORVEX_RECORD_FIELDS(OrgResponse,
    required("org", &R::org))

MORVEX_RECORD_FIELDS(OrgMembersResponse,
    required("members", &R::members))

MORVEX_RECORD_FIELDS(OrgMemberResponse,
    required("member", &R::member))

// clang-format on

}  // namespace orvel_backend::models
