#include "entities/view_routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "entities/query_string.hpp"
#include "entities/saved_view_service.hpp"
#include "entities/view_row_bookmark_service.hpp"
#include "http/extract.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace views = services::saved_view_service;
namespace bookmarks = services::view_row_bookmark_service;

http::Extract<std::string> list_context(const http::Request& request) {
    auto params = http::query_params(request);
    if (!params) return std::unexpected(std::move(params).error());
    auto context_key = query_string::required_value(params->pairs(), "context_key");
    if (!context_key) return std::unexpected(http::query_rejection(context_key.error()));
    return std::move(*context_key);
}

// context_key (required) and view_id (optional UUID), refused before any
// statement runs when they do not read.
http::Extract<bookmarks::BookmarkKey> bookmark_key(const http::Request& request) {
    auto params = http::query_params(request);
    if (!params) return std::unexpected(std::move(params).error());
    auto context_key = query_string::required_value(params->pairs(), "context_key");
    if (!context_key) return std::unexpected(http::query_rejection(context_key.error()));
    auto view_text = query_string::optional_value(params->pairs(), "view_id");
    if (!view_text) return std::unexpected(http::query_rejection(view_text.error()));
    bookmarks::BookmarkKey key{std::move(*context_key), std::nullopt};
    if (*view_text) {
        auto view_id = record::read<Uuid>(nlohmann::json(**view_text).dump());
        if (!view_id)
            return std::unexpected(http::query_rejection(fmt::format("view_id: {}", view_id.error().reason)));
        key.view_id = *view_id;
    }
    return key;
}

}  // namespace

Result<http::Response> list_views(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto context_key = EXTRACT(list_context(request));
    auto listed = TRY(views::list_views(frame.pool, frame.user, context_key));
    return json_response(models::DataResponse<models::SavedView>{std::move(listed)});
}

Result<http::Response> create_view(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateSavedViewRequest>(request));
    return json_response(TRY(views::create_view(frame.pool, frame.user, body)), 201);
}

Result<http::Response> get_view(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(views::get_view(frame.pool, frame.user, id)));
}

Result<http::Response> update_view(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateSavedViewRequest>(request));
    return json_response(TRY(views::update_view(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_view(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(views::delete_view(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

Result<http::Response> get_bookmark(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto key = EXTRACT(bookmark_key(request));
    // No bookmark is the JSON literal null, not an error.
    return json_response(TRY(bookmarks::get_bookmark(frame.pool, frame.user, key)));
}

Result<http::Response> put_bookmark(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::UpsertViewRowBookmarkRequest>(request));
    return json_response(TRY(bookmarks::upsert_bookmark(frame.pool, frame.user, body)));
}

Result<http::Response> delete_bookmark(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto key = EXTRACT(bookmark_key(request));
    TRY(bookmarks::delete_bookmark(frame.pool, frame.user, key));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::orchestration
