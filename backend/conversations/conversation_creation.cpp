#include "conversations/conversation_creation.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "agent/agent_session_service.hpp"
#include "agent/prompt_builder.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/registry.hpp"
#include "agent/session_tool_resolution_service.hpp"
#include "agent/tool_preset_service.hpp"
#include "agent/user_agent_defaults_service.hpp"
#include "conversations/always_on_tools.hpp"
#include "conversations/llm_resolution.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace tool_resolution = services::session_tool_resolution_service;
namespace presets = services::tool_preset_service;
namespace defaults = services::user_agent_defaults_service;
namespace file_access = services::file_access;
namespace registry = orvel_backend::agent::registry;
namespace prompt = orvel_backend::agent::prompt;
using models::CreateConversationRequest;

struct Persona {
    Uuid persona_id;
    std::string system_prompt;
    std::optional<Uuid> tool_preset_id;
};

Result<std::optional<Persona>> load_persona(const db::Pool& pool, UserId user, const Uuid& persona_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT system_prompt, tool_preset_id FROM personas WHERE persona_id = $1 AND user_id = $2",
        persona_id, user.value));
    if (!row) return std::optional<Persona>();
    return std::optional<Persona>(
        Persona{persona_id, TRY(row->text("system_prompt")), TRY(row->opt_uuid("tool_preset_id"))});
}

// The path lists a conversation may use lie inside the folders the user
// granted in Settings: a request can narrow the grants, never widen them.
// Paths are stored canonical, so a link cannot lead the agent out later.
struct PathKind {
    file_access::Access access;
    bool may_be_new;
};

Result<std::vector<std::string>> granted_paths(const db::Pool& pool, UserId user,
                                               const std::vector<std::string>& paths, PathKind kind) {
    std::vector<std::string> canonical;
    if (paths.empty()) return canonical;
    auto roots = TRY(file_access::granted_roots(pool, user, kind.access));
    for (const auto& path : paths) {
        auto resolved = kind.may_be_new
                            ? TRY(file_access::resolve_new(path, roots))
                            : TRY(file_access::resolve_existing(path, roots, "Path not found: {}"));
        canonical.push_back(resolved.string());
    }
    return canonical;
}

Result<void> canonicalise_paths(const db::Pool& pool, UserId user, CreateConversationRequest& request) {
    using enum file_access::Access;
    request.input_files = TRY(granted_paths(pool, user, request.input_files, {Read, false}));
    request.input_folders = TRY(granted_paths(pool, user, request.input_folders, {Read, false}));
    request.write_files = TRY(granted_paths(pool, user, request.write_files, {Write, true}));
    request.write_folders = TRY(granted_paths(pool, user, request.write_folders, {Write, false}));
    return {};
}

Result<sessions::ModelChoice> choose_model(const AppState& state, UserId user,
                                           const CreateConversationRequest& request) {
    sessions::ModelChoice choice;
    if (request.provider_kind) {
        auto selection = TRY(resolve_cloud_provider_key(state, user, request.model, request.provider_kind,
                                                        request.cloud_provider, request.local_provider_id));
        choice.provider_kind = selection.provider_kind;
        choice.cloud_provider = selection.cloud_provider;
        choice.local_provider_id = selection.local_provider_id;
        choice.model = selection.model ? *selection.model
                                       : default_model_or(TRY(resolve_active_model_name(state, user)));
        return choice;
    }
    auto active = TRY(resolve_active_model(state, user));
    auto requested = request.model && !request.model->empty() ? request.model : std::nullopt;
    if (!active) {
        choice.model = default_model_or(requested);
        return choice;
    }
    choice.provider_kind = active->provider_kind;
    choice.cloud_provider = active->cloud_provider;
    choice.local_provider_id = active->local_provider_id;
    choice.model = requested ? *requested : active->model;
    return choice;
}

struct ToolChoice {
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> preset_id;
};

Result<ToolChoice> choose_tools(const AppState& state, UserId user, const CreateConversationRequest& request,
                                const std::optional<Persona>& persona) {
    auto pairs = registry::catalogue_pairs(registry::kBackendRunsLocally);
    auto resolved = TRY(tool_resolution::resolve_enabled_tools(state.pool, user, request.enabled_tools,
                                                               request.enabled_tools_preset_id, pairs));
    ToolChoice choice{std::move(resolved.enabled_tools), resolved.preset_id};
    // A persona's own preset outranks a requested one, but never an explicit
    // tool list; a preset that vanished meanwhile leaves the earlier choice.
    if (!request.enabled_tools && persona && persona->tool_preset_id) {
        auto tools = presets::get_preset_for_resolution(state.pool, pairs, user, *persona->tool_preset_id);
        if (tools && *tools) choice = {std::move(**tools), persona->tool_preset_id};
    }
    return choice;
}

Result<std::optional<Persona>> choose_persona(const AppState& state, UserId user,
                                              const CreateConversationRequest& request) {
    if (request.persona_id) {
        auto persona = TRY(load_persona(state.pool, user, *request.persona_id));
        if (!persona) return std::unexpected(AppError::bad_request(std::string(kPersonaNotOwned)));
        return persona;
    }
    auto default_id = TRY(defaults::get_default_persona_id(state.pool, user));
    if (!default_id) return std::optional<Persona>();
    return load_persona(state.pool, user, *default_id);
}

prompt::PromptScope prompt_scope(const CreateConversationRequest& request,
                                 const std::vector<Uuid>& output_types) {
    prompt::PromptScope scope;
    scope.input_entity_type_ids = request.input_entity_type_ids;
    scope.output_entity_type_ids = output_types;
    scope.input_files = request.input_files;
    scope.input_folders = request.input_folders;
    scope.input_row_ids = request.input_row_ids;
    scope.scope_to_paths = request.scope_to_paths;
    return scope;
}

}  // namespace

Result<models::AgentSession> create_conversation_inner(const AppState& state, const db::Pool& request_pool,
                                                       UserId user, CreateConversationRequest request) {
    if (request.scope_to_paths && request.input_files.empty() && request.input_folders.empty() &&
        request.write_files.empty() && request.write_folders.empty())
        return std::unexpected(AppError::bad_request(std::string(kScopeWithoutPaths)));
    TRY(canonicalise_paths(state.pool, user, request));
    std::vector<Uuid> output_types;
    if (request.output_entity_type_id) output_types.push_back(*request.output_entity_type_id);

    auto model = TRY(choose_model(state, user, request));
    auto persona = TRY(choose_persona(state, user, request));
    auto tools = TRY(choose_tools(state, user, request, persona));

    auto tool_set = with_always_on_tools(tools.enabled_tools, registry::kBackendRunsLocally);
    auto prose = persona ? persona->system_prompt : prompt::identity_prose();
    auto scope = prompt_scope(request, output_types);
    auto system_prompt = TRY(prompt::build_system_prompt(
        request_pool, user, prose, scope, prompt::ToolNames(tool_set.begin(), tool_set.end())));

    sessions::NewSession session{user.value};
    session.entry_point = request.entry_point.value_or("freeform");
    session.entry_point_id = request.entry_point_id;
    session.input_entity_type_ids = std::move(request.input_entity_type_ids);
    session.output_entity_type_ids = std::move(output_types);
    session.input_row_ids = std::move(request.input_row_ids);
    session.path_id = request.path_id;
    session.model = std::move(model.model);
    session.system_prompt = std::move(system_prompt);
    session.title = std::move(request.title);
    session.enabled_tools = std::move(tools.enabled_tools);
    session.input_files = std::move(request.input_files);
    session.input_folders = std::move(request.input_folders);
    session.scope_to_orvel = request.scope_to_paths;
    session.preset_id = tools.preset_id;
    session.persona_id = persona ? std::optional<Uuid>(persona->persona_id) : std::nullopt;
    session.provider_kind = std::move(model.provider_kind);
    session.cloud_provider = std::move(model.cloud_provider);
    session.local_provider_id = model.local_provider_id;
    session.write_files = std::move(request.write_files);
    session.write_folders = std::move(request.write_folders);
    return sessions::create_session(state.pool, session);
}

}  // namespace orvel_backend::routes::agent
