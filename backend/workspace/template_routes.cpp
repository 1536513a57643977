#include "workspace/template_routes.hpp"

#include "app/extract.hpp"
#include "app/mount.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "workspace/file_template_service.hpp"
#include "workspace/template_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace template_service = services::template_service;
namespace file_template_service = services::file_template_service;
using lib::with_state;

Result<http::Response> list_templates(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto templates = TRY(template_service::list_templates(frame.pool, frame.user));
    return json_response(models::DataResponse<models::PromptTemplate>{std::move(templates)});
}

Result<http::Response> create_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateTemplateRequest>(request));
    return json_response(TRY(template_service::create_template(frame.pool, frame.user, body)), 201);
}

Result<http::Response> get_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(template_service::get_template(frame.pool, frame.user, id)));
}

Result<http::Response> update_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateTemplateRequest>(request));
    return json_response(TRY(template_service::update_template(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(template_service::delete_template(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

Result<http::Response> list_file_templates(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto templates = TRY(file_template_service::list_file_templates(frame.pool, frame.user));
    return json_response(models::DataResponse<models::FileTemplate>{std::move(templates)});
}

Result<http::Response> create_file_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateFileTemplateRequest>(request));
    return json_response(TRY(file_template_service::create_file_template(frame.pool, frame.user, body)), 201);
}

Result<http::Response> get_file_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(file_template_service::get_file_template(frame.pool, frame.user, id)));
}

Result<http::Response> update_file_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateFileTemplateRequest>(request));
    return json_response(TRY(file_template_service::update_file_template(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_file_template(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(file_template_service::delete_file_template(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

}  // namespace

http::Router prompt_templates_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, list_templates))
        .post("/", with_state(state, create_template))
        .get("/{id}", with_state(state, get_template))
        .patch("/{id}", with_state(state, update_template))
        .del("/{id}", with_state(state, delete_template));
    return router;
}

http::Router file_templates_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, list_file_templates))
        .post("/", with_state(state, create_file_template))
        .get("/{id}", with_state(state, get_file_template))
        .patch("/{id}", with_state(state, update_file_template))
        .del("/{id}", with_state(state, delete_file_template));
    return router;
}

}  // namespace orvel_backend::routes::orchestration
