#pragma once

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

// /api/agent/tool-presets, /api/agent/tool-preset-templates.
namespace orvel_backend::routes::tool_presets {
Result<http::Response> list_tool_presets(http::Request& request, const AppState& state);
Result<http::Response> create_tool_preset(http::Request& request, const AppState& state);
Result<http::Response> get_tool_preset(http::Request& request, const AppState& state);
Result<http::Response> update_tool_preset(http::Request& request, const AppState& state);
Result<http::Response> delete_tool_preset(http::Request& request, const AppState& state);
Result<http::Response> list_tool_preset_templates(http::Request& request, const AppState& state);
}  // namespace orvel_backend::routes::tool_presets

// /api/agent/tool-preset-bindings.
namespace orvel_backend::routes::tool_preset_bindings {
Result<http::Response> list_tool_preset_bindings(http::Request& request, const AppState& state);
Result<http::Response> create_tool_preset_binding(http::Request& request, const AppState& state);
Result<http::Response> update_tool_preset_binding(http::Request& request, const AppState& state);
Result<http::Response> delete_tool_preset_binding(http::Request& request, const AppState& state);
}  // namespace orvel_backend::routes::tool_preset_bindings
