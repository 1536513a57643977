#include "llm/project_config_trust.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "llm/agent_settings_service.hpp"

namespace orvel_backend::services::project_config_trust {

MORVEX_RECORD_FIELDS(ProjectConfigStatus, required("root", &R::root), optional("config", &R::config),
                     optional("config_sha256", &R::config_sha256), required("is_confirmed", &R::is_confirmed))

namespace {

Result<std::optional<std::string>> trusted_sha256(const db::Pool& pool, UserId user,
                                                  const std::string& root) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT config_sha256 FROM project_config_confirmations WHERE user_id = $1 AND project_root = $2",
        user.value, root));
    if (!row) return std::optional<std::string>();
    return row->opt_text("config_sha256");
}

Result<void> store_trust(const db::Pool& pool, UserId user, const std::string& root,
                         const std::string& sha256) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO project_config_confirmations (user_id, project_root, config_sha256, confirmed_at) "
        "VALUES ($1, $2, $3, now()) ON CONFLICT (user_id, project_root) DO UPDATE "
        "SET config_sha256 = EXCLUDED.config_sha256, confirmed_at = now()",
        user.value, root, sha256));
    return {};
}

}  // namespace

std::string config_sha256(std::string_view text) {
    return hash::to_hex(hash::sha256(text));
}

Result<void> trust_written_config(const db::Pool& pool, UserId user, const std::string& root,
                                  std::string_view text) {
    return store_trust(pool, user, root, config_sha256(text));
}

Result<ProjectConfigStatus> config_status(const db::Pool& pool, UserId user, const std::string& root) {
    ProjectConfigStatus status;
    status.root = root;
    auto text = fs::read_text_file(morvex_project::config_path(root));
    if (!text) return status;
    auto config = morvex_project::parse_project_config(*text);
    if (!config) return status;
    status.config = std::move(*config);
    status.config_sha256 = config_sha256(*text);
    status.is_confirmed = TRY(trusted_sha256(pool, user, root)) == status.config_sha256;
    return status;
}

Result<ProjectConfigStatus> confirm_config(const db::Pool& pool, UserId user, const std::string& root,
                                           std::string_view seen_sha256) {
    auto roots = TRY(agent_settings_service::get_project_roots(pool, user));
    if (std::ranges::find(roots, root) == roots.end())
        return std::unexpected(AppError::bad_request("Not one of your project roots: " + root));
    auto status = TRY(config_status(pool, user, root));
    if (!status.config_sha256)
        return std::unexpected(AppError::bad_request("No readable project.json in " + root));
    if (*status.config_sha256 != seen_sha256)
        return std::unexpected(
            AppError::conflict("project.json changed since it was shown; review it again before confirming"));
    TRY(store_trust(pool, user, root, *status.config_sha256));
    status.is_confirmed = true;
    return status;
}

Result<std::optional<morvex_project::ProjectConfig>> config_for_agent(const db::Pool& pool, UserId user,
                                                                      const std::string& root) {
    auto status = TRY(config_status(pool, user, root));
    if (status.config && !status.is_confirmed) {
        status.config->build_commands.clear();
        status.config->test_commands.clear();
        status.config->verify_commands.clear();
    }
    return std::move(status.config);
}

}  // namespace orvel_backend::services::project_config_trust
