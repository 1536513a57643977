#include "workspace/relationship_routes.hpp"

#include "app/extract.hpp"
#include "app/mount.hpp"
#include "entities/definition_requests.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "workspace/relationship_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace relationship_service = services::relationship_service;
using lib::with_state;
using relationship_service::EntityTypeId;

template <class T>
http::Response data_response(std::vector<T> items) {
    return json_response(models::DataResponse<T>{std::move(items)});
}

Result<http::Response> list_relationships(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    return data_response(TRY(relationship_service::list_relationships(frame.pool, frame.user)));
}

Result<http::Response> relationship_link_counts(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    return data_response(TRY(relationship_service::link_counts(frame.pool, frame.user)));
}

Result<http::Response> create_relationship(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateRelationshipRequest>(request));
    return json_response(TRY(relationship_service::create_relationship(frame.pool, frame.user, body)), 201);
}

Result<http::Response> delete_relationship(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(relationship_service::delete_relationship(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

Result<http::Response> backfill_links(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto created = TRY(relationship_service::backfill_links(frame.pool, frame.user));
    return json_response(models::BackfillLinksResult{created});
}

Result<http::Response> create_row_link(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::LinkRowsRequest>(request));
    return json_response(TRY(relationship_service::create_link(frame.pool, frame.user, id, body)), 201);
}

Result<http::Response> delete_row_link(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto source_row_id = EXTRACT(path_uuid(request, "source_row_id"));
    auto target_row_id = EXTRACT(path_uuid(request, "target_row_id"));
    TRY(relationship_service::delete_link(frame.pool, frame.user, id, source_row_id, target_row_id));
    return http::Response::empty(204);
}

Result<http::Response> get_linked_rows(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto source_row_id = EXTRACT(path_uuid(request, "source_row_id"));
    return data_response(
        TRY(relationship_service::get_linked_rows(frame.pool, frame.user, id, source_row_id)));
}

Result<http::Response> list_entity_type_relationships(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return data_response(
        TRY(relationship_service::list_for_entity_type(frame.pool, frame.user, EntityTypeId(id))));
}

Result<http::Response> row_link_counts(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return data_response(
        TRY(relationship_service::row_link_counts(frame.pool, frame.user, EntityTypeId(id))));
}

Result<http::Response> row_link_pairs(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return data_response(TRY(relationship_service::row_link_pairs(frame.pool, frame.user, EntityTypeId(id))));
}

}  // namespace

http::Router relationships_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, list_relationships))
        .post("/", with_state(state, create_relationship))
        .get("/counts", with_state(state, relationship_link_counts))
        .post("/backfill-links", with_state(state, backfill_links))
        .del("/{id}", with_state(state, delete_relationship))
        .post("/{id}/links", with_state(state, create_row_link))
        .get("/{id}/links/{source_row_id}", with_state(state, get_linked_rows))
        .del("/{id}/links/{source_row_id}/{target_row_id}", with_state(state, delete_row_link));
    return router;
}

http::Router entity_type_links_router(const AppState& state) {
    http::Router router;
    router.get("/{id}/relationships", with_state(state, list_entity_type_relationships))
        .get("/{id}/row-link-counts", with_state(state, row_link_counts))
        .get("/{id}/row-link-pairs", with_state(state, row_link_pairs));
    return router;
}

}  // namespace orvel_backend::routes::orchestration
