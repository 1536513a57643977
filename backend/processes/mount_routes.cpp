#include "app/mount.hpp"
#include "processes/db_stats_routes.hpp"
#include "processes/monitor_routes.hpp"
#include "processes/mount.hpp"
#include "processes/process_routes.hpp"

namespace orvel_backend::processes {

void mount_routes(http::Router& router, const AppState& state) {
    using lib::with_state;
    namespace handlers = routes::processes;
    router.get("/api/processes", with_state(state, handlers::list))
        .get("/api/processes/settings", with_state(state, handlers::get_settings))
        .put("/api/processes/settings", with_state(state, handlers::update_settings))
        .get("/api/processes/{id}", with_state(state, handlers::get_process))
        .post("/api/processes/{id}/pause", with_state(state, handlers::pause_process))
        .post("/api/processes/{id}/resume", with_state(state, handlers::resume_process))
        .post("/api/processes/{id}/stop", with_state(state, handlers::stop_process))
        .post("/api/processes/{id}/stop-immediate", with_state(state, handlers::stop_immediate))
        .get("/api/settings/database-stats", with_state(state, routes::db_stats::database_stats))
        .get("/api/monitor/tool-calls", with_state(state, routes::monitor::list_tool_calls))
        .get("/api/monitor/tool-calls/stats", with_state(state, routes::monitor::tool_call_stats));
}

}  // namespace orvel_backend::processes
