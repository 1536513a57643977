#include "app/mount.hpp"
#include "review/mount.hpp"
#include "review/pending_change_routes.hpp"

namespace orvel_backend::review {

void mount_routes(http::Router& router, const AppState& state) {
    using lib::with_state;
    namespace handlers = routes::orchestration;
    http::Router pending_changes;
    pending_changes.get("/", with_state(state, handlers::list_pending_changes))
        .get("/count", with_state(state, handlers::count_pending_changes))
        .post("/bulk", with_state(state, handlers::bulk_pending_changes))
        .get("/{id}", with_state(state, handlers::get_pending_change))
        .patch("/{id}", with_state(state, handlers::update_pending_change))
        .post("/{id}/approve", with_state(state, handlers::approve_pending_change))
        .post("/{id}/reject", with_state(state, handlers::reject_pending_change));
    router.nest("/api/orchestration/pending-changes", std::move(pending_changes));
    router.post("/api/agent/conversations/{id}/approve-change",
                with_state(state, routes::agent::approve_change));
}

}  // namespace orvel_backend::review
