#include "files/file_operation_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "files/file_operation_records.hpp"
#include "files/file_operation_service.hpp"

namespace orvel_backend::routes::filesystem {
namespace {

namespace service = services::file_operation_service;

// Authenticates first, then reads the body, then runs the operation for the
// caller on the main pool: grants are the local user's, whatever connection
// the request names.
template <class Body, class Operation>
Result<http::Response> run(http::Request& request, const AppState& state, Operation operation) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<Body>(request));
    return json_response(TRY(operation(state.pool, UserId(caller.user_id), body)));
}

}  // namespace

Result<http::Response> list_directory(http::Request& request, const AppState& state) {
    return run<models::ListDirectoryRequest>(request, state, service::list_directory);
}

Result<http::Response> read_file(http::Request& request, const AppState& state) {
    return run<models::ReadFileRequest>(request, state, service::read_file);
}

Result<http::Response> write_file(http::Request& request, const AppState& state) {
    return run<models::WriteFileRequest>(request, state, service::write_file);
}

Result<http::Response> create_file(http::Request& request, const AppState& state) {
    return run<models::CreateFileRequest>(request, state, service::create_file);
}

Result<http::Response> create_folder(http::Request& request, const AppState& state) {
    return run<models::CreateFolderRequest>(request, state, service::create_folder);
}

Result<http::Response> delete_path(http::Request& request, const AppState& state) {
    return run<models::DeleteRequest>(request, state, service::delete_path);
}

}  // namespace orvel_backend::routes::filesystem
