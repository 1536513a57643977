#include "entities/field_migration_routes.hpp"

#include "app/extract.hpp"
#include "entities/field_migration_records.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/field_migration.hpp"

namespace orvel_backend::routes::orchestration {

Result<http::Response> migrate_field(http::Request& request, const AppState& state) {
    namespace field_migration = services::field_migration;
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::MigrateFieldRequest>(request));
    auto migrated =
        TRY(field_migration::migrate_field(frame.pool, frame.user, field_migration::EntityTypeId(id), body));
    return json_response(migrated);
}

}  // namespace orvel_backend::routes::orchestration
