#include "workspace/group_routes.hpp"

#include "app/extract.hpp"
#include "app/mount.hpp"
#include "entities/definition_requests.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "workspace/entity_group_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace entity_group_service = services::entity_group_service;
using lib::with_state;

Result<http::Response> list_groups(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto groups = TRY(entity_group_service::list_groups(frame.pool, frame.user));
    return json_response(models::DataResponse<models::EntityGroup>{std::move(groups)});
}

Result<http::Response> create_group(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateEntityGroupRequest>(request));
    return json_response(TRY(entity_group_service::create_group(frame.pool, frame.user, body)), 201);
}

Result<http::Response> get_group(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(entity_group_service::get_group(frame.pool, frame.user, id)));
}

Result<http::Response> update_group(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateEntityGroupRequest>(request));
    return json_response(TRY(entity_group_service::update_group(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_group(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(entity_group_service::delete_group(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

}  // namespace

http::Router groups_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, list_groups))
        .post("/", with_state(state, create_group))
        .get("/{id}", with_state(state, get_group))
        .patch("/{id}", with_state(state, update_group))
        .del("/{id}", with_state(state, delete_group));
    return router;
}

}  // namespace orvel_backend::routes::orchestration
