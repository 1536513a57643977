#include "agent/tool_preset_routes.hpp"

#include <fmt/format.h>

#include "agent/registry.hpp"
#include "agent/tool_preset_binding_service.hpp"
#include "agent/tool_preset_service.hpp"
#include "app/auth.hpp"
#include "app/extract.hpp"
#include "db/pool.hpp"
#include "http/extract.hpp"

// Presets live in the database the request chose, like the conversations and
// defaults that point at them: a preset on another database than the session
// naming it would be a dangling label.

namespace orvel_backend::routes::tool_presets {
namespace {
namespace presets = services::tool_preset_service;
}

Result<http::Response> list_tool_presets(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto pairs = agent::registry::catalogue_pairs(agent::registry::kBackendRunsLocally);
    models::ToolPresetSummaryList answer;
    for (const auto& preset : TRY(presets::list_presets(pool, UserId(caller.user_id))))
        answer.presets.push_back(presets::summarize_preset(preset, pairs));
    return json_response(answer);
}

Result<http::Response> create_tool_preset(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::CreateToolPresetRequest>(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(TRY(presets::create_preset(pool, UserId(caller.user_id), body)));
}

Result<http::Response> get_tool_preset(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(TRY(presets::get_preset(pool, UserId(caller.user_id), id)));
}

Result<http::Response> update_tool_preset(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateToolPresetRequest>(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(TRY(presets::update_preset(pool, UserId(caller.user_id), id, body)));
}

Result<http::Response> delete_tool_preset(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    TRY(presets::delete_preset(pool, UserId(caller.user_id), id));
    return http::Response::empty(204);
}

Result<http::Response> list_tool_preset_templates(http::Request& request, const AppState&) {
    TRY(auth::request_user(request));
    auto templates = presets::tool_templates();
    return json_response(models::ToolTemplateList{{templates.begin(), templates.end()}});
}

}  // namespace orvel_backend::routes::tool_presets

namespace orvel_backend::routes::tool_preset_bindings {
namespace {

namespace bindings = services::tool_preset_binding_service;

// `scope_kind` is optional and taken as plain text (the service judges it);
// given twice, the query is unreadable.
http::Extract<std::optional<std::string>> scope_kind_query(const http::Request& request) {
    auto query = http::query_params(request);
    if (!query) return std::unexpected(std::move(query).error());
    auto values = query->all("scope_kind");
    if (values.size() > 1) return std::unexpected(http::query_rejection("duplicate field `scope_kind`"));
    if (values.empty()) return std::optional<std::string>();
    return std::optional(std::move(values.front()));
}

}  // namespace

Result<http::Response> list_tool_preset_bindings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto kind = EXTRACT(scope_kind_query(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(
        models::ToolPresetBindingList{TRY(bindings::list_bindings(pool, UserId(caller.user_id), kind))});
}

Result<http::Response> create_tool_preset_binding(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::CreateToolPresetBindingRequest>(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(TRY(bindings::create_binding(pool, UserId(caller.user_id), body)));
}

Result<http::Response> update_tool_preset_binding(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateToolPresetBindingRequest>(request));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(TRY(bindings::update_binding(pool, UserId(caller.user_id), id, body)));
}

Result<http::Response> delete_tool_preset_binding(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    TRY(bindings::delete_binding(pool, UserId(caller.user_id), id));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::tool_preset_bindings
