#include "workspace/seed_routes.hpp"

#include "app/extract.hpp"
#include "app/mount.hpp"
#include "entities/orchestration_frame.hpp"
#include "workspace/seed_import_service.hpp"

namespace orvel_backend::routes::snapshots {
namespace {

using lib::with_state;
using routes::orchestration::handler_frame;

Result<http::Response> apply_seed(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto bundle = EXTRACT(json_record<models::SeedExport>(request));
    auto result = TRY(
        services::seed_service::import_seed(frame.pool, frame.user, bundle, models::SeedImportMode::Merge));
    return json_response(result, 201);
}

}  // namespace

http::Router seed_import_router(const AppState& state) {
    http::Router router;
    router.post("/seed", with_state(state, apply_seed));
    return router;
}

}  // namespace orvel_backend::routes::snapshots
