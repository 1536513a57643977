#pragma once

// The organisation administration routes under /api/admin/org. Every route
// demands the admin role and acts on the caller's own organisation.

#include "app/app_state.hpp"
#include "http/message.hpp"
#include "app/org_records.hpp"

namespace orvel_backend::routes::admin {

inline constexpr std::string_view kAdminRoleRequired = "This action requires organization admin role";

// The organisation the caller administers: the organisation of their
// organisation identity, in which they hold an admin membership.
Result<models::Organization> current_org(const db::Pool& pool, const auth::AuthUser& caller);

Result<http::Response> get_org(http::Request& request, const AppState& state);
Result<http::Response> update_org(http::Request& request, const AppState& state);
Result<http::Response> list_members(http::Request& request, const AppState& state);
Result<http::Response> invite_member(http::Request& request, const AppState& state);
Result<http::Response> update_member(http::Request& request, const AppState& state);
Result<http::Response> remove_member(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::admin
