#include "files/mount.hpp"

#include "app/mount.hpp"
#include "files/filesystem_routes.hpp"

namespace orvel_backend::files {

void mount_routes(http::Router& router, const AppState& state) {
    router.post("/api/filesystem/uid/referencing-rows",
                lib::with_state(state, routes::filesystem::referencing_rows));
}

}  // namespace orvel_backend::files
