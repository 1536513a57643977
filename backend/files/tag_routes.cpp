#include "files/tag_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "entities/orchestration_responses.hpp"
#include "files/file_access.hpp"
#include "files/tag_binding_records.hpp"
#include "files/tag_binding_service.hpp"
#include "files/tag_scan_records.hpp"
#include "files/tag_scanner.hpp"

namespace orvel_backend::routes::tag_bindings {
namespace {

namespace binding_service = services::tag_binding_service;

struct Caller {
    db::Pool pool;
    UserId user;
};

// The pool comes before the caller: a request without a usable connection
// answers 500 even when it is not authenticated.
Result<Caller> caller(const http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto user = TRY(auth::request_user(request));
    return Caller{std::move(pool), UserId(user.user_id)};
}

}  // namespace

Result<http::Response> list_bindings(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto bindings = TRY(binding_service::list_bindings(pool, user));
    return json_response(models::DataResponse<models::TagBindingWithWorkflow>{std::move(bindings)});
}

Result<http::Response> create_binding(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto body = EXTRACT(json_record<models::CreateTagBindingRequest>(request));
    return json_response(TRY(binding_service::create_binding(pool, user, body.tag, body.workflow_id)), 201);
}

Result<http::Response> update_binding(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateTagBindingRequest>(request));
    return json_response(TRY(binding_service::update_binding(pool, user, id, body.workflow_id)));
}

Result<http::Response> delete_binding(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(binding_service::delete_binding(pool, user, id));
    return http::Response::empty(204);
}

Result<http::Response> list_ignored_tags(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto tags = TRY(binding_service::list_ignored_tags(pool, user));
    return json_response(models::DataResponse<models::IgnoredTag>{std::move(tags)});
}

Result<http::Response> add_ignored_tag(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto body = EXTRACT(json_record<models::AddIgnoredTagRequest>(request));
    return json_response(TRY(binding_service::ignore_tag(pool, user, body.tag)), 201);
}

Result<http::Response> remove_ignored_tag(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    TRY(binding_service::unignore_tag(pool, user, request.path_param("tag")));
    return http::Response::empty(204);
}

Result<http::Response> scan_tags(http::Request& request, const AppState& state) {
    auto [pool, user] = TRY(caller(request, state));
    auto body = EXTRACT(json_record<models::ScanRequest>(request));
    // The grant is the server's and lives in the local database, whatever
    // connection the request names; the roots come back canonical, so the
    // walk's paths and the containment test agree.
    auto roots = TRY(services::file_access::effective_roots(state.pool, user,
                                                            services::file_access::Access::Read, body.roots));
    return json_response(TRY(services::tag_scanner::scan(pool, user, roots)));
}

}  // namespace orvel_backend::routes::tag_bindings
