#include "conversations/launchers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/agent_session_service.hpp"
#include "agent/prompt_builder.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/registry.hpp"
#include "agent/session_row_reading.hpp"
#include "agent/tool_preset_service.hpp"
#include "conversations/always_on_tools.hpp"
#include "conversations/llm_resolution.hpp"
#include "core/log.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::services::launcher_service {
namespace {

namespace rows = orvel_backend::agent::row_reading;
namespace presets = services::tool_preset_service;
using models::Launcher;

std::string launcher_columns() {
    return fmt::format(
        "launcher_id, user_id, name, persona_id, tool_preset_id, {}, scope_to_paths, {}, default_model, "
        "default_provider_kind, default_cloud_provider, default_local_provider_id, {}, is_built_in, {}, {}",
        rows::list_column("input_folders"), rows::list_column("write_folders"),
        rows::list_column("added_skills"), rows::time_column("created_at"), rows::time_column("updated_at"));
}

Result<Launcher> launcher_from_row(const db::Row& row) {
    Launcher launcher;
    launcher.launcher_id = TRY(row.uuid("launcher_id"));
    launcher.user_id = TRY(row.uuid("user_id"));
    launcher.name = TRY(row.text("name"));
    launcher.persona_id = TRY(row.uuid("persona_id"));
    launcher.tool_preset_id = TRY(row.opt_uuid("tool_preset_id"));
    launcher.input_folders = TRY(rows::text_list(row, "input_folders"));
    launcher.scope_to_paths = TRY(row.boolean("scope_to_paths"));
    launcher.write_folders = TRY(rows::text_list(row, "write_folders"));
    launcher.default_model = TRY(row.opt_text("default_model"));
    launcher.default_provider_kind = TRY(row.opt_text("default_provider_kind"));
    launcher.default_cloud_provider = TRY(row.opt_text("default_cloud_provider"));
    launcher.default_local_provider_id = TRY(row.opt_uuid("default_local_provider_id"));
    launcher.added_skills = TRY(rows::uuid_list(row, "added_skills"));
    launcher.is_built_in = TRY(row.boolean("is_built_in"));
    launcher.created_at = TRY(rows::time(row, "created_at"));
    launcher.updated_at = TRY(rows::time(row, "updated_at"));
    return launcher;
}

// The user's preset of a built-in template's name, inserted from the
// template when missing; none when the template is unknown.
Result<std::optional<Uuid>> ensure_tool_preset(db::Connection& connection, UserId user,
                                               std::string_view name) {
    auto templates = presets::tool_templates();
    auto found = std::ranges::find_if(templates, [&](const auto& entry) { return entry.name == name; });
    if (found == templates.end()) return std::optional<Uuid>();
    TRY(connection.execute(
        fmt::format(
            "INSERT INTO tool_presets (user_id, name, included_categories, also_include, also_exclude, "
            "is_built_in) VALUES ($1, $2, {}, {}, {}, TRUE) ON CONFLICT (user_id, name) DO NOTHING",
            rows::array_parameter(3, "text", false), rows::array_parameter(4, "text", false),
            rows::array_parameter(5, "text", false)),
        user.value, found->name, nlohmann::json(found->included_categories),
        nlohmann::json(found->also_include), nlohmann::json(found->also_exclude)));
    auto row = TRY(connection.query_opt("SELECT preset_id FROM tool_presets WHERE user_id = $1 AND name = $2",
                                        user.value, found->name));
    if (!row) return std::optional<Uuid>();
    return std::optional<Uuid>(TRY(row->uuid("preset_id")));
}

}  // namespace

Result<std::vector<models::LauncherSubjectRef>> list_launcher_subjects(const db::Pool& pool,
                                                                       const Uuid& launcher_id) {
    auto connection = TRY(pool.acquire());
    auto result =
        TRY(connection->execute("SELECT scope_kind, scope_id, is_default FROM launcher_subjects "
                                "WHERE launcher_id = $1 ORDER BY scope_kind, scope_id",
                                launcher_id));
    std::vector<models::LauncherSubjectRef> subjects;
    for (const auto& row : result.rows())
        subjects.push_back(
            {TRY(row.text("scope_kind")), TRY(row.uuid("scope_id")), TRY(row.boolean("is_default"))});
    return subjects;
}

Result<models::Launcher> get_launcher(const db::Pool& pool, const Uuid& launcher_id, UserId user) {
    std::optional<Launcher> launcher;
    {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->query_opt(
            fmt::format("SELECT {} FROM launchers WHERE launcher_id = $1 AND user_id = $2",
                        launcher_columns()),
            launcher_id, user.value));
        if (!row) return std::unexpected(AppError::not_found("not found"));
        launcher = TRY(launcher_from_row(*row));
    }
    launcher->subjects = TRY(list_launcher_subjects(pool, launcher_id));
    return std::move(*launcher);
}

Result<std::vector<models::Launcher>> list_launchers(const db::Pool& pool, UserId user) {
    std::vector<Launcher> launchers;
    {
        auto connection = TRY(pool.acquire());
        auto result = TRY(connection->execute(
            fmt::format(
                "SELECT {} FROM launchers WHERE user_id = $1 ORDER BY is_built_in DESC, updated_at DESC",
                launcher_columns()),
            user.value));
        for (const auto& row : result.rows()) launchers.push_back(TRY(launcher_from_row(row)));
    }
    for (auto& launcher : launchers)
        launcher.subjects = TRY(list_launcher_subjects(pool, launcher.launcher_id));
    return launchers;
}

Result<void> ensure_built_in_launchers(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    TRY(
        connection->execute("INSERT INTO personas (user_id, name, system_prompt, is_built_in) "
                            "VALUES ($1, $2, $3, TRUE) ON CONFLICT DO NOTHING",
                            user.value, kBuiltInPersonaName, orvel_backend::agent::prompt::identity_prose()));
    // Looked up by the flag, not the name: a user whose own persona holds the
    // built-in name has no built-in persona, and then gets no built-in
    // launchers rather than a failing list.
    auto persona = TRY(connection->query_opt(
        "SELECT persona_id FROM personas WHERE user_id = $1 AND is_built_in = TRUE", user.value));
    auto read_only = TRY(ensure_tool_preset(*connection, user, "Read-only"));
    auto creator = TRY(ensure_tool_preset(*connection, user, "Read & Propose Writes"));
    if (!persona) return {};
    auto persona_id = TRY(persona->uuid("persona_id"));
    struct BuiltIn {
        std::string_view name;
        std::optional<Uuid> preset_id;
    };
    for (const auto& launcher :
         {BuiltIn{"Assistant", std::nullopt}, BuiltIn{"Read-only", read_only}, BuiltIn{"Creator", creator}}) {
        TRY(connection->execute(
            "INSERT INTO launchers (user_id, name, persona_id, tool_preset_id, is_built_in) "
            "VALUES ($1, $2, $3, $4, TRUE) ON CONFLICT (user_id, name) DO NOTHING",
            user.value, launcher.name, persona_id, launcher.preset_id));
    }
    return {};
}

}  // namespace orvel_backend::services::launcher_service

namespace orvel_backend::routes::agent {
namespace {

namespace launchers = services::launcher_service;
namespace sessions = services::agent_session_service;
namespace presets = services::tool_preset_service;
namespace rows = orvel_backend::agent::row_reading;
namespace registry = orvel_backend::agent::registry;
namespace prompt = orvel_backend::agent::prompt;
using models::AgentSession;
using models::Launcher;

constexpr std::string_view kLogTarget = "orvel_backend::routes::agent";

std::string_view without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

bool lies_within(std::string_view inner, std::string_view outer) {
    return inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

template <class T>
bool holds(const std::vector<T>& list, const T& value) {
    return std::ranges::find(list, value) != list.end();
}

template <class T>
void append_missing(std::vector<T>& list, const T& value) {
    if (!holds(list, value)) list.push_back(value);
}

nlohmann::json id_texts(const std::vector<Uuid>& ids) {
    auto array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return array;
}

// Offers and applications

Result<bool> group_holds_any(const db::Pool& pool, UserId user, const Uuid& group_id,
                             const std::vector<Uuid>& types) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "SELECT 1 FROM custom_entity_types WHERE user_id = $1 AND group_id = $2 AND entity_type_id = "
            "ANY({}) LIMIT 1",
            rows::array_parameter(3, "uuid", false)),
        user.value, group_id, id_texts(types)));
    return row.has_value();
}

Result<std::optional<std::string>> relevance(const db::Pool& pool, UserId user, const Launcher& launcher,
                                             const AgentSession& session) {
    if (launcher.subjects.empty() && launcher.input_folders.empty() && launcher.write_folders.empty())
        return std::optional<std::string>("contextless");
    std::vector<std::string> paths = session.input_folders;
    paths.insert(paths.end(), session.input_files.begin(), session.input_files.end());
    paths.insert(paths.end(), session.write_folders.begin(), session.write_folders.end());
    paths.insert(paths.end(), session.write_files.begin(), session.write_files.end());
    std::vector<std::string> folders = launcher.input_folders;
    folders.insert(folders.end(), launcher.write_folders.begin(), launcher.write_folders.end());
    for (const auto& folder : folders)
        for (const auto& path : paths)
            if (paths_overlap(folder, path)) return std::optional<std::string>("context_match");
    const auto& types = session.input_entity_type_ids;
    if (types.empty()) return std::optional<std::string>();
    for (const auto& subject : launcher.subjects) {
        bool matches = false;
        if (subject.scope_kind == "entity_type")
            matches = holds(types, subject.scope_id);
        else if (subject.scope_kind == "group")
            matches = TRY(group_holds_any(pool, user, subject.scope_id, types));
        if (matches) return std::optional<std::string>("context_match");
    }
    return std::optional<std::string>();
}

struct Persona {
    std::string system_prompt;
    std::optional<Uuid> tool_preset_id;
    std::vector<Uuid> default_skills;
};

Result<std::optional<Persona>> load_persona(const db::Pool& pool, UserId user, const Uuid& persona_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(fmt::format("SELECT system_prompt, tool_preset_id, {} FROM personas "
                                                     "WHERE persona_id = $1 AND user_id = $2",
                                                     rows::list_column("default_skills")),
                                         persona_id, user.value));
    if (!row) return std::optional<Persona>();
    return std::optional<Persona>(Persona{TRY(row->text("system_prompt")),
                                          TRY(row->opt_uuid("tool_preset_id")),
                                          TRY(rows::uuid_list(*row, "default_skills"))});
}

struct ToolChoice {
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> preset_id;
};

// The launcher's preset, else its persona's; a preset that no longer
// exists gives neither tools nor id.
Result<ToolChoice> resolve_launcher(const db::Pool& pool, const Launcher& launcher,
                                    const std::optional<Persona>& persona, UserId user) {
    auto preset_id = launcher.tool_preset_id;
    if (!preset_id && persona) preset_id = persona->tool_preset_id;
    if (!preset_id) return ToolChoice{};
    auto tools = TRY(presets::get_preset_for_resolution(
        pool, registry::catalogue_pairs(registry::kBackendRunsLocally), user, *preset_id));
    if (!tools) return ToolChoice{};
    return ToolChoice{std::move(*tools), preset_id};
}

Result<std::vector<Uuid>> widened_entity_types(const db::Pool& pool, UserId user, const AgentSession& session,
                                               const Launcher& launcher) {
    auto types = session.input_entity_type_ids;
    for (const auto& subject : launcher.subjects) {
        if (subject.scope_kind == "entity_type") {
            append_missing(types, subject.scope_id);
        } else if (subject.scope_kind == "group") {
            auto connection = TRY(pool.acquire());
            auto result = TRY(connection->execute(
                "SELECT entity_type_id FROM custom_entity_types WHERE group_id = $1 AND user_id = $2",
                subject.scope_id, user.value));
            for (const auto& row : result.rows()) append_missing(types, TRY(row.uuid("entity_type_id")));
        }
    }
    return types;
}

std::vector<std::string> widened_folders(std::vector<std::string> folders,
                                         const std::vector<std::string>& added) {
    for (const auto& folder : added) append_missing(folders, folder);
    return folders;
}

struct ReportedModel {
    std::string model;
    std::optional<std::string> provider_kind;
};

// A conversation that has not started adopts the launcher's model; one that
// has keeps its own.
Result<ReportedModel> adopt_launcher_model(const AppState& state, UserId user, const AgentSession& session,
                                           const Launcher& launcher) {
    ReportedModel reported{session.model, session.provider_kind};
    if (TRY(sessions::has_messages(state.pool, session.session_id))) return reported;
    if (!launcher.default_model || launcher.default_model->empty()) return reported;
    sessions::ModelChoice choice{.model = *launcher.default_model};
    if (launcher.default_provider_kind) {
        auto checked = TRY(
            resolve_cloud_provider_key(state, user, launcher.default_model, launcher.default_provider_kind,
                                       launcher.default_cloud_provider, launcher.default_local_provider_id));
        choice = {checked.model.value_or(*launcher.default_model), checked.provider_kind,
                  checked.cloud_provider, checked.local_provider_id};
    }
    TRY(sessions::update_model(state.pool, session.session_id, user, choice));
    return ReportedModel{choice.model, choice.provider_kind};
}

Result<std::string> persona_prose(const std::optional<Persona>& persona) {
    if (persona) return persona->system_prompt;
    log::warn(kLogTarget, "persona referenced by session-create not found; falling back to identity_prose()");
    return prompt::identity_prose();
}

// MCP servers of the preset become the conversation's; failures leave them
// as they were. Warming waits for the MCP client.
void adopt_preset_servers(const AppState& state, UserId user, const Uuid& conversation_id,
                          const Uuid& preset_id) {
    auto preset = presets::get_preset(state.pool, user, preset_id);
    if (!preset) return;
    (void)sessions::set_active_mcp_servers(state.pool, conversation_id, user, preset->mcp_servers);
}

// Skill ids the conversation already carries as default-skill exchanges.
std::vector<Uuid> carried_skills(const db::Pool& pool, const Uuid& conversation_id) {
    auto connection = pool.acquire();
    if (!connection) return {};
    auto result =
        (*connection)
            ->execute(
                "SELECT DISTINCT block -> 'input' ->> 'skill_id' AS skill_id FROM agent_messages m, "
                "jsonb_array_elements(m.content) AS block WHERE m.session_id = $1 AND block ->> 'name' = "
                "'attach_context' "
                "AND block -> 'input' ->> 'kind' = 'default_skill' AND block -> 'input' ? 'skill_id'",
                conversation_id);
    std::vector<Uuid> ids;
    if (!result) return ids;
    for (const auto& row : result->rows()) {
        auto text = row.opt_text("skill_id");
        if (!text || !*text) continue;
        if (auto id = Uuid::parse(**text)) ids.push_back(*id);
    }
    return ids;
}

nlohmann::json block_json(const llm_core::ContentBlock& block) {
    nlohmann::json value;
    llm_core::to_json(value, block);
    return nlohmann::json::array({std::move(value)});
}

// Stores each skill as an attach_context exchange of kind "default_skill";
// a skill that is gone is dropped.
Result<void> load_default_skills(const db::Pool& pool, UserId user, const Uuid& conversation_id,
                                 const std::vector<Uuid>& skill_ids) {
    for (const auto& skill_id : skill_ids) {
        std::optional<db::Row> row;
        {
            auto connection = TRY(pool.acquire());
            auto found = connection->query_opt(
                "SELECT name, body FROM skills WHERE skill_id = $1 AND user_id = $2", skill_id, user.value);
            if (!found)
                return std::unexpected(
                    AppError::database({"Failed to fetch skill: " + found.error().message(), ""}));
            row = std::move(*found);
        }
        if (!row) {
            log::info(kLogTarget, "default-skills entry references deleted Skill — dropping silently");
            continue;
        }
        auto name = TRY(row->text("name"));
        auto body = TRY(row->text("body"));
        auto call_id = "default_skill_" + Uuid::new_v4().to_string();
        nlohmann::json input{
            {"kind", "default_skill"}, {"skill_id", skill_id.to_string()}, {"skill_name", name}};
        TRY(sessions::save_message(pool, {.session_id = conversation_id,
                                          .role = "assistant",
                                          .content = block_json(llm_core::ContentBlock(
                                              llm_core::ToolUseBlock{call_id, "attach_context", input}))}));
        TRY(sessions::save_message(
            pool, {.session_id = conversation_id,
                   .role = "user",
                   .content = block_json(llm_core::ContentBlock(llm_core::ToolResultBlock{
                       call_id, fmt::format("# Default Skill: {}\n\n{}", name, body), std::nullopt,
                       std::nullopt}))}));
    }
    return {};
}

void inject_launcher_skills(const AppState& state, UserId user, const Uuid& conversation_id,
                            const std::optional<Persona>& persona, const Launcher& launcher) {
    std::vector<Uuid> candidates;
    if (persona) candidates = persona->default_skills;
    for (const auto& skill : launcher.added_skills) append_missing(candidates, skill);
    auto carried = carried_skills(state.pool, conversation_id);
    std::erase_if(candidates, [&](const Uuid& id) { return holds(carried, id); });
    if (candidates.empty()) return;
    if (auto injected = load_default_skills(state.pool, user, conversation_id, candidates); !injected)
        log::emit(log::Level::Error, kLogTarget, "failed to inject Skills on launcher switch",
                  {log::field("session_id", conversation_id.to_string()),
                   log::field("error", injected.error().fmt())});
}

}  // namespace

bool paths_overlap(std::string_view first, std::string_view second) {
    first = without_trailing_slashes(first);
    second = without_trailing_slashes(second);
    return lies_within(first, second) || lies_within(second, first);
}

Result<models::LauncherOffers> list_conversation_launchers_inner(const AppState& state, UserId user,
                                                                 const Uuid& conversation_id) {
    auto session = TRY(sessions::get_session(state.pool, conversation_id, user));
    TRY(launchers::ensure_built_in_launchers(state.pool, user));
    auto all = TRY(launchers::list_launchers(state.pool, user));
    models::LauncherOffers offers;
    for (auto& launcher : all) {
        auto fit = TRY(relevance(state.pool, user, launcher, session));
        if (!fit) continue;
        launcher.relevance = std::move(fit);
        offers.launchers.push_back(std::move(launcher));
    }
    return offers;
}

Result<models::ApplyLauncherResponse> apply_launcher_inner(const AppState& state,
                                                           const db::Pool& request_pool, UserId user,
                                                           const Uuid& conversation_id,
                                                           const Uuid& launcher_id) {
    auto session = TRY(sessions::get_session(state.pool, conversation_id, user));
    auto launcher = TRY(launchers::get_launcher(state.pool, launcher_id, user));
    auto persona = load_persona(state.pool, user, launcher.persona_id);
    auto known_persona = persona ? std::move(*persona) : std::optional<Persona>();
    auto tools = TRY(resolve_launcher(state.pool, launcher, known_persona, user));

    auto input_types = TRY(widened_entity_types(state.pool, user, session, launcher));
    auto input_folders = widened_folders(session.input_folders, launcher.input_folders);
    auto write_folders = widened_folders(session.write_folders, launcher.write_folders);
    bool scope_to_paths = session.scope_to_orvel || launcher.scope_to_paths;
    if (scope_to_paths && session.input_files.empty() && input_folders.empty() &&
        session.write_files.empty() && write_folders.empty())
        return std::unexpected(AppError::bad_request(std::string(kLauncherScopeWithoutPaths)));

    auto model = TRY(adopt_launcher_model(state, user, session, launcher));

    prompt::PromptScope scope;
    scope.input_entity_type_ids = input_types;
    scope.output_entity_type_ids = session.output_entity_type_ids;
    scope.input_files = session.input_files;
    scope.input_folders = input_folders;
    scope.input_row_ids = session.input_row_ids;
    scope.scope_to_paths = scope_to_paths;
    auto tool_set = with_always_on_tools(tools.enabled_tools, registry::kBackendRunsLocally);
    auto prose = TRY(persona_prose(known_persona));
    auto system_prompt = TRY(prompt::build_system_prompt(
        request_pool, user, prose, scope, prompt::ToolNames(tool_set.begin(), tool_set.end())));
    {
        auto connection = TRY(state.pool.acquire());
        TRY(connection->execute(
            fmt::format(
                "UPDATE agent_sessions SET persona_id = $3, preset_id = $4, enabled_tools = {}, "
                "input_entity_type_ids = {}, input_folders = {}, write_folders = {}, scope_to_orvel = $9, "
                "system_prompt = $10, updated_at = now() WHERE session_id = $1 AND user_id = $2",
                rows::array_parameter(5, "text", true), rows::array_parameter(6, "uuid", false),
                rows::array_parameter(7, "text", false), rows::array_parameter(8, "text", false)),
            conversation_id, user.value, launcher.persona_id, tools.preset_id,
            tools.enabled_tools ? std::optional(nlohmann::json(*tools.enabled_tools)) : std::nullopt,
            id_texts(input_types), nlohmann::json(input_folders), nlohmann::json(write_folders),
            scope_to_paths, system_prompt));
    }
    if (tools.preset_id) adopt_preset_servers(state, user, conversation_id, *tools.preset_id);
    inject_launcher_skills(state, user, conversation_id, known_persona, launcher);
    // Turn states are rebuilt from storage for every turn, so no in-memory
    // copy of the conversation needs refreshing here.

    sessions::NewStep step{conversation_id};
    step.step_type = "launcher_switch";
    step.tool_input =
        nlohmann::json{{"launcher_id", launcher.launcher_id.to_string()},
                       {"launcher_name", launcher.name},
                       {"persona_id", launcher.persona_id.to_string()},
                       {"preset_id", tools.preset_id ? nlohmann::json(tools.preset_id->to_string())
                                                     : nlohmann::json(nullptr)}};
    step.content = fmt::format("Switched launcher to \"{}\"", launcher.name);
    (void)sessions::append_step(state.pool, step);

    models::ApplyLauncherResponse answer;
    answer.launcher_id = launcher.launcher_id;
    answer.launcher_name = launcher.name;
    answer.persona_id = launcher.persona_id;
    answer.preset_id = tools.preset_id;
    answer.enabled_tools = tools.enabled_tools;
    answer.input_entity_type_ids = std::move(input_types);
    answer.input_folders = std::move(input_folders);
    answer.write_folders = std::move(write_folders);
    answer.scope_to_paths = scope_to_paths;
    answer.model = std::move(model.model);
    answer.provider_kind = std::move(model.provider_kind);
    return answer;
}

}  // namespace orvel_backend::routes::agent
