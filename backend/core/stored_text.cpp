#include "core/stored_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvel_backend::stored_text {
namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// A member name as a path step; its NUL is shown, not written raw into the
// message.
std::string member_step(std::string_view label, std::string_view key) {
    std::string shown;
    for (char c : key) {
        if (c == '\0') {
            shown += "\\u0000";
        } else {
            shown += c;
        }
    }
    return label.empty() ? shown : fmt::format("{}.{}", label, shown);
}

// The check every write runs: no allocation on the way.
bool holds_nul(const nlohmann::json& value) {
    if (value.is_string()) return has_nul(value.get_ref<const std::string&>());
    if (value.is_array()) return std::ranges::any_of(value, holds_nul);
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member)
            if (has_nul(member.key()) || holds_nul(member.value())) return true;
    }
    return false;
}

// Only for a value known to hold a NUL: the steps to the first one.
std::optional<std::string> path_to_nul(const nlohmann::json& value, std::string_view label) {
    if (value.is_string()) {
        if (has_nul(value.get_ref<const std::string&>())) return std::string(label);
    } else if (value.is_array()) {
        for (std::size_t index = 0; index < value.size(); ++index)
            if (auto found = path_to_nul(value[index], fmt::format("{}[{}]", label, index))) return found;
    } else if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            auto step = member_step(label, member.key());
            if (has_nul(member.key())) return step;
            if (auto found = path_to_nul(member.value(), step)) return found;
        }
    }
    return std::nullopt;
}

AppError nul_refusal(std::string_view name) {
    return AppError::bad_request(
        fmt::format("Field '{}' contains a NUL character, which cannot be stored", name));
}

}  // namespace

std::optional<std::string> nul_path(const nlohmann::json& value, std::string_view label) {
    if (!holds_nul(value)) return std::nullopt;
    return path_to_nul(value, label);
}

Result<void> refuse_nul(std::string_view name, std::string_view text) {
    if (has_nul(text)) return std::unexpected(nul_refusal(name));
    return {};
}

Result<void> refuse_nul_json(const nlohmann::json& value, std::string_view label) {
    if (auto path = nul_path(value, label)) return std::unexpected(nul_refusal(*path));
    return {};
}

}  // namespace orvel_backend::stored_text
