#include "llm/command_lists.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvel_backend::services::command_lists {
namespace {

template <std::size_t N>
std::vector<std::string> to_strings(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

// Unicode white space anywhere in the text: a character there is what
// text::trim would strip if the text started at it.
bool has_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text::trim(text.substr(at)).data() != text.data() + at) return true;
    return false;
}

}  // namespace

std::vector<std::string> allowlisted_binaries() {
    return to_strings(kAllowlistedBinaries);
}
std::vector<std::string> denylisted_binaries() {
    return to_strings(kDenylistedBinaries);
}

Result<std::vector<std::string>> normalise_binaries(const std::vector<std::string>& entries) {
    std::vector<std::string> binaries;
    binaries.reserve(entries.size());
    for (const auto& entry : entries) {
        auto name = text::trim(entry);
        if (name.empty())
            return std::unexpected(AppError::bad_request("Command list entries cannot be blank"));
        if (has_white_space(name))
            return std::unexpected(AppError::bad_request(
                fmt::format("Command list entry '{}' must be a binary name without blanks", name)));
        if (name.find('/') != std::string_view::npos)
            return std::unexpected(AppError::bad_request(
                fmt::format("Command list entry '{}' must be a binary name, not a path", name)));
        binaries.emplace_back(name);
    }
    return binaries;
}

Result<std::optional<std::string>> normalise_shell(const std::optional<std::string>& shell) {
    if (!shell) return std::optional<std::string>();
    auto name = text::trim(*shell);
    if (name.empty()) return std::optional<std::string>();
    if (has_white_space(name))
        return std::unexpected(AppError::bad_request(
            fmt::format("Shell '{}' must be a shell name or an absolute path, without arguments", name)));
    if (name.find('/') != std::string_view::npos && !name.starts_with('/'))
        return std::unexpected(
            AppError::bad_request(fmt::format("Shell '{}' must be a shell name or an absolute path", name)));
    return std::optional<std::string>(std::string(name));
}

}  // namespace orvel_backend::services::command_lists
