#include "files/file_roots.hpp"

#include <algorithm>

namespace orvel_backend::services::file_roots {
namespace {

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
