#pragma once

// Saved views (/api/orchestration/views) and row bookmarks
// (/api/orchestration/bookmarks): each handler reads its inputs, calls the
// one service operation and answers its record.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

Result<http::Response> list_views(http::Request& request, const AppState& state);
Result<http::Response> create_view(http::Request& request, const AppState& state);
Result<http::Response> get_view(http::Request& request, const AppState& state);
Result<http::Response> update_view(http::Request& request, const AppState& state);
Result<http::Response> delete_view(http::Request& request, const AppState& state);

Result<http::Response> get_bookmark(http::Request& request, const AppState& state);
Result<http::Response> put_bookmark(http::Request& request, const AppState& state);
Result<http::Response> delete_bookmark(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
