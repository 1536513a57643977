#pragma once

// The authenticated caller of one request and their organisation role. Kept
// apart from token verification so that the HTTP layer and handlers can name
// the user without pulling in the crypto.

#include <optional>
#include <string_view>

#include "core/uuid.hpp"

namespace orvel_backend::auth {

// Ranks of a caller inside an organisation, lowest first.
enum class OrgRole {
    Viewer,  // reads only; the read-only guard refuses writes
    Editor,  // reads and writes; the rank of an organisation identity that names none
    Admin,   // also administers the organisation
};

// Case-insensitive: "viewer", "editor", "admin" and "owner" (also Admin).
// Anything else, surrounding blanks included, gives none.
std::optional<OrgRole> parse_org_role(std::string_view text);

// "viewer", "editor" or "admin".
std::string_view to_string(OrgRole role);

struct AuthUser {
    // Whose data the request reads and writes: the organisation's user id
    // inside an organisation, otherwise the caller's own id.
    Uuid user_id;
    // The caller's own id: the token's subject or the local user.
    Uuid authenticated_user_id;
    // None outside an organisation, unless the caller's token names a role.
    std::optional<OrgRole> org_role;

    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

}  // namespace orvel_backend::auth
