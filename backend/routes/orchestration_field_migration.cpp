#include "routes/orchestration_field_migration.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "models/shared_models.hpp"
#include "services/field_migration.hpp"

namespace orvel_backend::routes::orchestration {

Result<http::Response> migrate_field(http::Request& request, const AppState& state) {
    namespace field_migration = services::field_migration;
    // The pool comes before the caller, as in every orchestration handler.
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::authenticate_request(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::MigrateFieldRequest>(request));
    auto migrated = TRY(field_migration::migrate_field(pool, field_migration::UserId(caller.user_id),
                                                       field_migration::EntityTypeId(id), body));
    return json_response(migrated);
}

}  // namespace orvel_backend::routes::orchestration
