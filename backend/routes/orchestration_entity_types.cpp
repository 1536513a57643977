#include "routes/orchestration_entity_types.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/log.hpp"
#include "models/entity_type.hpp"
#include "models/orchestration_responses.hpp"
#include "services/entity_relationship_service.hpp"
#include "services/entity_type_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace entity_type_service = services::entity_type_service;
namespace entity_relationship_service = services::entity_relationship_service;
using entity_type_service::EntityTypeId;
using entity_type_service::UserId;

constexpr std::string_view kLogTarget = "orvel_backend::routes::orchestration";

struct HandlerFrame {
    db::Pool pool;
    UserId user;
};

// The pool comes before the caller: a request without a usable connection
// answers 500 even when it is not authenticated.
Result<HandlerFrame> handler_frame(const http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::authenticate_request(request, state));
    return HandlerFrame{std::move(pool), UserId(caller.user_id)};
}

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

}  // namespace orvel_backend::routes::orchestration
