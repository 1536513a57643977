#include "llm/agent_settings_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"
#include "llm/agent_settings_records.hpp"
#include "llm/agent_settings_service.hpp"
#include "llm/command_lists.hpp"
#include "llm/extraction_settings_service.hpp"
#include "llm/morvex_project.hpp"
#include "llm/project_config_trust.hpp"

namespace orvel_backend::routes::llm_settings {
namespace {

namespace settings = services::agent_settings_service;
namespace command_lists = services::command_lists;
namespace trust = services::project_config_trust;
using settings::CommandList;

Result<UserId> caller(http::Request& request) {
    return UserId(TRY(auth::request_user(request)).user_id);
}

std::vector<std::string> builtin(CommandList list) {
    return list == CommandList::Allowlist ? command_lists::allowlisted_binaries()
                                          : command_lists::denylisted_binaries();
}

Result<http::Response> get_list(http::Request& request, const AppState& state, CommandList list) {
    auto user = TRY(caller(request));
    auto binaries = TRY(settings::get_command_list(state.pool, user, list));
    return json_response(models::CommandListResponse{std::move(binaries), builtin(list)});
}

Result<http::Response> put_list(http::Request& request, const AppState& state, CommandList list) {
    auto user = TRY(caller(request));
    auto body = EXTRACT(json_record<models::UpdateCommandListRequest>(request));
    auto binaries = TRY(command_lists::normalise_binaries(body.binaries));
    TRY(settings::set_command_list(state.pool, user, list, binaries));
    return json_response(models::CommandListResponse{std::move(binaries), builtin(list)});
}

}  // namespace

Result<http::Response> get_agent_shell(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    return json_response(models::AgentShellResponse{TRY(settings::get_agent_shell(state.pool, user))});
}

Result<http::Response> put_agent_shell(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    auto body = EXTRACT(json_record<models::UpdateAgentShellRequest>(request));
    auto shell = TRY(command_lists::normalise_shell(body.shell));
    TRY(settings::set_agent_shell(state.pool, user, shell));
    return json_response(models::AgentShellResponse{TRY(settings::get_agent_shell(state.pool, user))});
}

Result<http::Response> get_command_allowlist(http::Request& request, const AppState& state) {
    return get_list(request, state, CommandList::Allowlist);
}
Result<http::Response> put_command_allowlist(http::Request& request, const AppState& state) {
    return put_list(request, state, CommandList::Allowlist);
}
Result<http::Response> get_command_denylist(http::Request& request, const AppState& state) {
    return get_list(request, state, CommandList::Denylist);
}
Result<http::Response> put_command_denylist(http::Request& request, const AppState& state) {
    return put_list(request, state, CommandList::Denylist);
}

Result<http::Response> get_project_roots(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    return json_response(models::ProjectRootsResponse{TRY(settings::get_project_roots(state.pool, user))});
}

Result<http::Response> put_project_roots(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    auto body = EXTRACT(json_record<models::UpdateProjectRootsRequest>(request));
    auto roots = TRY(services::file_access::canonical_grant_list(body.roots));
    for (const auto& root : roots) {
        auto prepared = services::morvex_project::prepare_project_folder(root);
        // The system's own detection names only fixed commands, so what it
        // wrote is trusted; a file that was there already waits for the user.
        if (prepared.written_config)
            TRY(trust::trust_written_config(state.pool, user, root, *prepared.written_config));
    }
    TRY(settings::set_project_roots(state.pool, user, roots));
    return json_response(models::ProjectRootsResponse{std::move(roots)});
}

Result<http::Response> get_project_configs(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    models::ProjectConfigsResponse answer;
    for (const auto& root : TRY(settings::get_project_roots(state.pool, user)))
        answer.configs.push_back(TRY(trust::config_status(state.pool, user, root)));
    return json_response(answer);
}

Result<http::Response> confirm_project_config(http::Request& request, const AppState& state) {
    auto user = TRY(caller(request));
    auto body = EXTRACT(json_record<models::ConfirmProjectConfigRequest>(request));
    return json_response(TRY(trust::confirm_config(state.pool, user, body.root, body.config_sha256)));
}

}  // namespace orvel_backend::routes::llm_settings

namespace orvel_backend::routes::extract {

namespace extraction = services::extraction_settings_service;

Result<http::Response> get_extraction_settings(http::Request& request, const AppState& state) {
    TRY(auth::request_user(request));
    return json_response(TRY(extraction::get_settings(state.pool)));
}

Result<http::Response> patch_extraction_settings(http::Request& request, const AppState& state) {
    TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<extraction::UpdateExtractionSettings>(request));
    return json_response(TRY(extraction::update_settings(state.pool, body)));
}

}  // namespace orvel_backend::routes::extract
