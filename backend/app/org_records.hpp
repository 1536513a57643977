#pragma once

// The organisation and its memberships as the admin routes answer with them.
// Both are only written: no request carries them.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of organizations.
struct Organization {
    Uuid org_id;
    std::string slug;
    std::string name;
    std::string deployment;  // returned as stored, never interpreted
    std::optional<std::string> database_name;
    std::optional<std::string> database_host;
    std::optional<std::string> keycloak_realm;
    UtcTime created_at;
    UtcTime updated_at;
};
MORVEX_RECORD(Organization);

// One row of org_members: an invitation, later possibly linked to a user.
struct OrgMember {
    Uuid id;
    Uuid org_id;
    std::optional<Uuid> user_id;  // none until the invitation is taken up
    std::string email;
    std::string role;  // as stored; "viewer", "editor" or "admin" when this system wrote it
    std::optional<Uuid> invited_by;
    UtcTime invited_at;
    std::optional<UtcTime> accepted_at;
};
MORVEX_RECORD(OrgMember);

// {"org": ...}
struct OrgResponse {
    Organization org;
};
MORVEX_RECORD(OrgResponse);

// {"members": [...]}, oldest invitation first.
struct OrgMembersResponse {
    std::vector<OrgMember> members;
};
MORVEX_RECORD(OrgMembersResponse);

// {"member": ...}
struct OrgMemberResponse {
    OrgMember member;
};
MORVEX_RECORD(OrgMemberResponse);

}  // namespace orvel_backend::models
