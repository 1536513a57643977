#include "workspace/blueprint_routes.hpp"

#include "app/extract.hpp"
#include "app/mount.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "workspace/blueprint_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace blueprint_service = services::blueprint_service;
using lib::with_state;

Result<http::Response> list_blueprints(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto blueprints = TRY(blueprint_service::list_blueprints(frame.pool, frame.user));
    return json_response(models::DataResponse<models::Blueprint>{std::move(blueprints)});
}

Result<http::Response> create_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateBlueprintRequest>(request));
    return json_response(TRY(blueprint_service::create_blueprint(frame.pool, frame.user, body)), 201);
}

Result<http::Response> export_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::ExportBlueprintRequest>(request));
    return json_response(TRY(blueprint_service::export_blueprint(frame.pool, frame.user, body)), 201);
}

Result<http::Response> get_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(blueprint_service::get_blueprint(frame.pool, frame.user, id)));
}

Result<http::Response> update_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateBlueprintRequest>(request));
    return json_response(TRY(blueprint_service::update_blueprint(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(blueprint_service::delete_blueprint(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

Result<http::Response> apply_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::ApplyBlueprintRequest>(request));
    return json_response(TRY(blueprint_service::apply_blueprint(frame.pool, frame.user, id, body)));
}

Result<http::Response> export_group_blueprint(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::ExportBlueprintFromGroupRequest>(request));
    return json_response(TRY(blueprint_service::export_group_blueprint(frame.pool, frame.user, id, body)),
                         201);
}

}  // namespace

http::Router blueprints_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, list_blueprints))
        .post("/", with_state(state, create_blueprint))
        .post("/export", with_state(state, export_blueprint))
        .get("/{id}", with_state(state, get_blueprint))
        .patch("/{id}", with_state(state, update_blueprint))
        .del("/{id}", with_state(state, delete_blueprint))
        .post("/{id}/apply", with_state(state, apply_blueprint));
    return router;
}

http::Router group_blueprint_router(const AppState& state) {
    http::Router router;
    router.post("/{id}/export-blueprint", with_state(state, export_group_blueprint));
    return router;
}

}  // namespace orvel_backend::routes::orchestration
