#include "processes/process_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "processes/process_gate.hpp"
#include "processes/process_service.hpp"

namespace orvel_backend::routes::processes {
namespace {

namespace process_service = services::process_service;
namespace process_gate = services::process_gate;

// What every handler starts from: the caller and the request's pool.
struct Context {
    auth::AuthUser caller;
    db::Pool pool;
};

Result<Context> context(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    return Context{caller, std::move(pool)};
}

Result<process_gate::ProcessGate*> gate_of(const AppState& state) {
    if (!state.process_gate) return std::unexpected(AppError::internal("The process gate is not running"));
    return state.process_gate.get();
}

// Runs a request on one of the caller's processes: another user's process
// and an unknown id are both "not found".
template <class Action>
Result<http::Response> on_owned_process(http::Request& request, const AppState& state, Action action) {
    auto ctx = TRY(context(request, state));
    auto process_id = EXTRACT(path_uuid(request, "id"));
    TRY(process_service::verify_owner(ctx.pool, ctx.caller.user_id, process_id));
    TRY(action(ctx.pool, process_id));
    return http::Response::empty(204);
}

}  // namespace

Result<http::Response> list(http::Request& request, const AppState& state) {
    auto ctx = TRY(context(request, state));
    return json_response(TRY(process_service::list(ctx.pool, ctx.caller.user_id)));
}

Result<http::Response> get_process(http::Request& request, const AppState& state) {
    auto ctx = TRY(context(request, state));
    auto process_id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(process_service::get(ctx.pool, ctx.caller.user_id, process_id)));
}

Result<http::Response> pause_process(http::Request& request, const AppState& state) {
    return on_owned_process(request, state, [](const db::Pool& pool, const Uuid& id) {
        return process_service::pause(pool, id);
    });
}

Result<http::Response> resume_process(http::Request& request, const AppState& state) {
    auto* gate = TRY(gate_of(state));
    return on_owned_process(request, state, [gate](const db::Pool& pool, const Uuid& id) {
        return process_service::resume(*gate, pool, id);
    });
}

Result<http::Response> stop_process(http::Request& request, const AppState& state) {
    auto* gate = TRY(gate_of(state));
    return on_owned_process(request, state, [gate](const db::Pool& pool, const Uuid& id) {
        return process_service::stop(*gate, pool, id);
    });
}

Result<http::Response> stop_immediate(http::Request& request, const AppState& state) {
    auto* gate = TRY(gate_of(state));
    return on_owned_process(request, state, [gate](const db::Pool& pool, const Uuid& id) {
        return process_service::stop_immediate(*gate, pool, id);
    });
}

Result<http::Response> get_settings(http::Request& request, const AppState& state) {
    auto ctx = TRY(context(request, state));
    return json_response(TRY(process_gate::load_settings(ctx.pool)));
}

// The settings bind the whole installation: inside an organisation only an
// admin (or owner) changes them; without one the local user does.
Result<http::Response> update_settings(http::Request& request, const AppState& state) {
    auto ctx = TRY(context(request, state));
    if (ctx.caller.org_role && *ctx.caller.org_role != auth::OrgRole::Admin)
        return std::unexpected(AppError::forbidden(std::string(kSettingsRoleRequired)));
    auto change = EXTRACT(json_record<models::UpdateProcessGateSettings>(request));
    auto* gate = TRY(gate_of(state));
    return json_response(TRY(process_service::update_settings(*gate, ctx.pool, change)));
}

}  // namespace orvel_backend::routes::processes
