#pragma once

// The application's own request layers: which connection serves a request,
// which tenant it acts for, who the caller is, and the refusal of a viewer's
// writes.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::lib {

inline constexpr std::string_view kConnectionHeader = "x-orvel-connection";
inline constexpr std::string_view kTenantHeader = "x-orvel-tenant";
inline constexpr std::string_view kReadOnlyRefusal = "Read-only access: your role does not allow write operations";

// "x-orvel-connection" (else the default) names the connection attached to the request.
http::Layer connection_middleware(AppState state);
// A known "x-orvel-tenant" replaces the connection and attaches its TenantContext.
http::Layer tenant_middleware(AppState state);
// Every request under /api, known path or not, needs a caller unless its
// route is marked public: the caller is authenticated here, once, and
// attached (auth::Authenticated) for the guard and the handlers; a refusal
// answers before anything after this layer runs.
http::Layer authentication_layer(AppState state);
// A viewer's POST, PUT, PATCH or DELETE is refused before its handler runs.
http::Layer read_only_guard();

}  // namespace orvel_backend::lib
