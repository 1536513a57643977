#pragma once

// Who a request acts for: the token's subject or the local user, placed in
// an organisation by the request's connection or the environment.

#include <optional>

#include "app/app_state.hpp"
#include "core/auth_user.hpp"
#include "http/message.hpp"

namespace orvel_backend::auth {

// The built-in local user, seeded by the schema.
inline constexpr std::string_view kDefaultUserId = "a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1";

// The organisation identity of a caller: the attached connection's
// organisation user when it names one, else ORVEL_ORG_USER_ID with
// ORVEL_ORG_ROLE. Never fails.
AuthUser resolve_org_identity(const Uuid& caller, const http::Request& request);

// Authenticates the request (OIDC token, JWT, or the local user when no
// verifier is configured), resolves its organisation identity and makes sure
// the effective user's row exists in the request's database.
Result<AuthUser> authenticate_request(const http::Request& request, const AppState& state);

// The organisation role a valid OIDC token of the request names, if any;
// none without an OIDC verifier. Used by the read-only guard, which runs
// before the handler authenticates.
std::optional<OrgRole> verified_token_role(const http::Request& request, const AppState& state);

}  // namespace orvel_backend::auth
