#include "app/admin_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "app/org_admin_requests.hpp"
#include "app/org_service.hpp"

namespace orvel_backend::routes::admin {
namespace {

namespace org_service = services::org_service;

struct AdminContext {
    auth::AuthUser caller;
    db::Pool pool;
};

// The inputs every handler takes, in their order: the caller, then the pool.
Result<AdminContext> admin_context(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return AdminContext{caller, std::move(pool)};
}

}  // namespace

Result<models::Organization> current_org(const db::Pool& pool, const auth::AuthUser& caller) {
    if (caller.org_role != auth::OrgRole::Admin) return std::unexpected(AppError::forbidden(std::string(kAdminRoleRequired)));
    // The organisation is the caller's own, never merely the newest in the
    // database: its id is the caller's organisation identity, and the caller
    // must hold an admin membership in it. An admin role without an
    // organisation identity administers nothing.
    if (caller.user_id == caller.authenticated_user_id)
        return std::unexpected(AppError::forbidden(std::string(kAdminRoleRequired)));
    auto org = TRY(org_service::get_org(pool, caller.user_id));
    auto membership = TRY(org_service::find_member_by_user(pool, org.org_id, caller.authenticated_user_id));
    if (!membership || membership->role != "admin")
        return std::unexpected(AppError::forbidden(std::string(kAdminRoleRequired)));
    return org;
}

Result<http::Response> get_org(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto org = TRY(current_org(context.pool, context.caller));
    return json_response(models::OrgResponse{std::move(org)});
}

Result<http::Response> update_org(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto body = EXTRACT(json_record<models::UpdateOrgRequest>(request));
    auto org = TRY(current_org(context.pool, context.caller));
    auto updated = TRY(org_service::update_org(context.pool, org.org_id, body.name, body.keycloak_realm));
    return json_response(models::OrgResponse{std::move(updated)});
}

Result<http::Response> list_members(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto org = TRY(current_org(context.pool, context.caller));
    auto members = TRY(org_service::list_members(context.pool, org.org_id));
    return json_response(models::OrgMembersResponse{std::move(members)});
}

Result<http::Response> invite_member(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto body = EXTRACT(json_record<models::InviteMemberRequest>(request));
    auto org = TRY(current_org(context.pool, context.caller));
    auto member = TRY(org_service::invite_member(context.pool, org.org_id, body.email, body.role,
                                                 context.caller.authenticated_user_id));
    return json_response(models::OrgMemberResponse{std::move(member)});
}

Result<http::Response> update_member(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto member_id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateMemberRequest>(request));
    auto org = TRY(current_org(context.pool, context.caller));
    auto member = TRY(org_service::update_member_role(context.pool, org.org_id, member_id, body.role));
    return json_response(models::OrgMemberResponse{std::move(member)});
}

Result<http::Response> remove_member(http::Request& request, const AppState& state) {
    auto context = TRY(admin_context(request, state));
    auto member_id = EXTRACT(path_uuid(request, "id"));
    auto org = TRY(current_org(context.pool, context.caller));
    TRY(org_service::remove_member(context.pool, org.org_id, member_id));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::admin
