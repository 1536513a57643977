#include "files/folder_binding_routes.hpp"

#include <fmt/format.h>

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "files/folder_binding_records.hpp"
#include "files/folder_binding_service.hpp"
#include "http/extract.hpp"

namespace orvel_backend::routes::folder_bindings {
namespace {

namespace bindings = services::folder_binding_service;
using models::BindingScopeKind;

struct SubjectQuery {
    std::string subject_kind;
    Uuid subject_id;
};

// Both keys required, each once; the query reader's refusals are plain 400s.
http::Extract<SubjectQuery> subject_query(const http::Request& request) {
    auto query = http::query_params(request);
    if (!query) return std::unexpected(std::move(query).error());
    auto single = [&](std::string_view key) -> http::Extract<std::string> {
        auto values = query->all(key);
        if (values.empty())
            return std::unexpected(http::query_rejection(fmt::format("missing field `{}`", key)));
        if (values.size() > 1)
            return std::unexpected(http::query_rejection(fmt::format("duplicate field `{}`", key)));
        return values.front();
    };
    auto kind = single("subject_kind");
    if (!kind) return std::unexpected(std::move(kind).error());
    auto id_text = single("subject_id");
    if (!id_text) return std::unexpected(std::move(id_text).error());
    auto id = Uuid::parse(*id_text);
    if (!id)
        return std::unexpected(http::query_rejection(
            fmt::format("subject_id: UUID parsing failed: {}", Uuid::parse_failure(*id_text))));
    return SubjectQuery{std::move(*kind), *id};
}

Result<BindingScopeKind> scope_kind(std::string_view text) {
    if (text == "entity_type") return BindingScopeKind::EntityType;
    if (text == "group") return BindingScopeKind::Group;
    return std::unexpected(AppError::bad_request(
        fmt::format("invalid scope_kind '{}' (expected 'entity_type' or 'group')", text)));
}

}  // namespace

Result<http::Response> list_folder_bindings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto query = EXTRACT(subject_query(request));
    auto kind = TRY(scope_kind(query.subject_kind));
    return json_response(models::FolderBindingList{
        TRY(bindings::list_for_scope(state.pool, UserId(caller.user_id), kind, query.subject_id))});
}

Result<http::Response> create_folder_binding(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::CreateFolderBindingRequest>(request));
    return json_response(TRY(bindings::create_binding(state.pool, UserId(caller.user_id), body.scope_kind,
                                                      body.scope_id, body.folder_path)));
}

Result<http::Response> delete_folder_binding(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    if (!TRY(bindings::delete_binding(state.pool, UserId(caller.user_id), id)))
        return std::unexpected(AppError::not_found("not found"));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::folder_bindings
