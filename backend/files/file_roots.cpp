#include "files/file_roots.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::file_roots {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::services::file_roots";
constexpr std::string_view kUndefinedTable = "42P01";

// The root separator and the named parts; "." parts and the empty part a
// trailing separator leaves are not components.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& text = part.native();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

bool starts_with_root(const std::vector<std::string>& path, const std::filesystem::path& root) {
    auto root_parts = components(root);
    if (root_parts.empty() || root_parts.size() > path.size()) return false;
    return std::equal(root_parts.begin(), root_parts.end(), path.begin());
}

}  // namespace

Result<std::vector<std::string>> granted_read_roots(const db::Pool& pool, const Uuid& user_id) {
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        "SELECT to_jsonb(default_fs_roots) AS roots FROM user_agent_defaults WHERE user_id = $1", user_id);
    if (!row) {
        const auto* cause = row.error().db_error();
        if (cause && cause->sqlstate == kUndefinedTable) {
            log::debug(kLogTarget, "no agent defaults table yet: no folders are granted");
            return std::vector<std::string>();
        }
        return std::unexpected(row.error());
    }
    std::vector<std::string> roots;
    if (!*row || (*row)->is_null(0)) return roots;
    auto stored = TRY((*row)->json("roots"));
    for (const auto& root : stored)
        if (root.is_string() && !root.get_ref<const std::string&>().empty())
            roots.push_back(root.get<std::string>());
    return roots;
}

bool is_within_roots(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots) {
    auto path_parts = components(path);
    if (std::ranges::find(path_parts, "..") != path_parts.end()) return false;
    for (const auto& root : roots) {
        if (components(root).empty()) continue;
        std::error_code error;
        auto canonical = std::filesystem::canonical(root, error);
        if (starts_with_root(path_parts, error ? root : canonical)) return true;
    }
    return false;
}

}  // namespace orvel_backend::services::file_roots
