#include "app/mount.hpp"
#include "search/mount.hpp"
#include "search/search_routes.hpp"

namespace orvel_backend::search {

void mount_routes(http::Router& router, const AppState& state) {
    using lib::with_state;
    router.post("/api/search", with_state(state, routes::search::search));
    router.get("/api/orchestration/search", with_state(state, routes::orchestration::search));
}

}  // namespace orvel_backend::search
