#pragma once

// Who a request acts for: the token's subject or the local user, placed in
// an organisation by the request's connection or the environment.

#include <cstddef>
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

// The caller of a request as the authentication layer attaches it.
struct Authenticated {
    AuthUser user;
    // The role a verified OIDC token names: the read-only guard's first
    // source, since a viewer known only from its token is still a viewer.
    std::optional<OrgRole> token_role;
};

// Authenticates the request (OIDC token, JWT, or the local user when no
// verifier is configured), resolves its organisation identity and makes sure
// the effective user's row exists in the request's database. Runs once per
// request, in the authentication layer; handlers read its result with
// `request_user`.
Result<Authenticated> authenticate_request(const http::Request& request, const AppState& state);

// The caller that the authentication layer attached. A route that runs
// without one (public, or outside /api) gets an internal error: asking for a
// caller there is a mistake in the route's declaration.
Result<AuthUser> request_user(const http::Request& request);

// How many bearer tokens this process has verified, so that a test can see
// that a request verifies its token once.
std::size_t token_verification_count();

}  // namespace orvel_backend::auth
