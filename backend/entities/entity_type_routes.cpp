#include "entities/entity_type_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/log.hpp"
#include "entities/entity_type.hpp"
#include "entities/orchestration_responses.hpp"
#include "entities/orchestration_frame.hpp"
#include "core/record_codec.hpp"
#include "entities/auto_number.hpp"
#include "entities/entity_relationship_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/entity_type_update.hpp"

namespace orvel_backend::routes::orchestration {

// The body of a bulk deletion and the answer of a backfill; only these
// routes read or write them.
struct BulkDeleteEntityTypesRequest {
    std::vector<Uuid> ids;
};
MORVEX_RECORD(BulkDeleteEntityTypesRequest);

struct BackfillDefaultsResult {
    std::uint64_t rows_updated = 0;
};
MORVEX_RECORD(BackfillDefaultsResult);

// clang-format off
MORVEX_RECORD_FIELDS(BulkDeleteEntityTypesRequest,
    required("ids", &R::ids))

MORVEX_RECORD_FIELDS(BackfillDefaultsResult,
    required("rows_updated", &R::rows_updated))
// clang-format on

namespace {

namespace entity_type_service = services::entity_type_service;
namespace entity_relationship_service = services::entity_relationship_service;
using entity_type_service::EntityTypeId;
using entity_type_service::UserId;

constexpr std::string_view kLogTarget = "orvel_backend::routes::orchestration";


// The stored type stands whatever happens here: relationships that lag behind
// their fields are logged, not answered. Definitions that do not read as a
// list leave the relationships alone.
void sync_relationships_after_write(const HandlerFrame& frame, const models::EntityType& type,
                                    std::string_view write) {
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields) return;
    auto synced = entity_relationship_service::sync_relationships_from_fields(
        frame.pool, frame.user, EntityTypeId(type.entity_type_id), *fields);
    if (!synced)
        log::warn(kLogTarget, "sync_relationships_from_fields failed for entity_type {} after {}: {}",
                  type.entity_type_id.to_string(), write, synced.error().fmt());
}

// Running numbers that rows of the type lack, after an update of its fields;
// the update stands whatever happens here.
void number_rows_after_update(const HandlerFrame& frame, const models::EntityType& type) {
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields) return;
    auto numbered =
        services::entity_row_service::rewrite_rows_data(frame.pool, *fields, frame.user.value, type.entity_type_id);
    if (!numbered)
        log::warn(kLogTarget, "rewrite_rows_data failed for entity_type {} after update: {}",
                  type.entity_type_id.to_string(), numbered.error().fmt());
}

// The lock routes also need the caller's own id, which holds a lock, and
// role, with which an admin releases others' locks.
struct LockFrame {
    db::Pool pool;
    auth::AuthUser caller;
};

Result<LockFrame> lock_frame(const http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    return LockFrame{std::move(pool), std::move(caller)};
}

}  // namespace

Result<http::Response> list_entity_types(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto types = TRY(entity_type_service::list_entity_types_with_counts(frame.pool, frame.user));
    return json_response(models::DataResponse<models::EntityType>{std::move(types)});
}

Result<http::Response> create_entity_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateEntityTypeRequest>(request));
    auto created = TRY(entity_type_service::create_entity_type(frame.pool, frame.user, body, std::nullopt));
    sync_relationships_after_write(frame, created, "create");
    return json_response(created, 201);
}

Result<http::Response> get_entity_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto type = TRY(entity_type_service::get_entity_type(frame.pool, frame.user, EntityTypeId(id)));
    return json_response(type);
}

Result<http::Response> update_entity_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateEntityTypeRequest>(request));
    auto updated = TRY(entity_type_service::update_entity_type(frame.pool, frame.user, EntityTypeId(id), body));
    sync_relationships_after_write(frame, updated, "update");
    number_rows_after_update(frame, updated);
    return json_response(updated);
}

Result<http::Response> delete_entity_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(entity_type_service::delete_entity_type(frame.pool, frame.user, EntityTypeId(id)));
    return http::Response::empty(204);
}

Result<http::Response> bulk_delete_entity_types(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<BulkDeleteEntityTypesRequest>(request));
    auto deleted = TRY(entity_type_service::bulk_delete_entity_types(frame.pool, frame.user, body.ids));
    return json_response(models::BulkDeleteResult{deleted});
}

Result<http::Response> get_lock(http::Request& request, const AppState& state) {
    auto frame = TRY(lock_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto status =
        TRY(entity_type_service::get_lock(frame.pool, UserId(frame.caller.user_id), EntityTypeId(id)));
    return json_response(status);
}

Result<http::Response> acquire_lock(http::Request& request, const AppState& state) {
    auto frame = TRY(lock_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto acquired = TRY(entity_type_service::acquire_lock(frame.pool, UserId(frame.caller.user_id),
                                                          EntityTypeId(id), frame.caller.authenticated_user_id));
    return json_response(acquired.lock, acquired.is_new ? 201 : 200);
}

Result<http::Response> release_lock(http::Request& request, const AppState& state) {
    auto frame = TRY(lock_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    bool is_admin = frame.caller.org_role == auth::OrgRole::Admin;
    TRY(entity_type_service::release_lock(frame.pool, UserId(frame.caller.user_id), EntityTypeId(id),
                                          frame.caller.authenticated_user_id, is_admin));
    return http::Response::empty(204);
}

Result<http::Response> backfill_defaults(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto defaults = TRY(entity_type_service::backfill_default_columns(frame.pool, frame.user, EntityTypeId(id)));
    // The type is read again: its fields may have changed in between.
    auto type = TRY(entity_type_service::get_entity_type_or_not_found(frame.pool, EntityTypeId(id), frame.user));
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields) return json_response(BackfillDefaultsResult{defaults});
    auto numbers = TRY(services::entity_row_service::rewrite_rows_data(frame.pool, *fields, frame.user.value, id));
    return json_response(BackfillDefaultsResult{defaults + numbers});
}

}  // namespace orvel_backend::routes::orchestration
