#include "agent/tool_services.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace orvel_backend::agent::tool {
namespace {

constexpr std::array<std::string_view, 6> kPlaceholderWords = {"TBD",  "NULL",    "NONE",
                                                               "TODO", "UNKNOWN", "PLACEHOLDER"};

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

}  // namespace

bool is_uuid_placeholder(std::string_view value) {
    auto trimmed = trim_white(value);
    if (trimmed.empty()) return true;
    if (trimmed.find(' ') != std::string_view::npos || trimmed.find('\n') != std::string_view::npos)
        return true;
    if (trimmed.starts_with('<') || trimmed.starts_with('[')) return true;
    auto upper = upper_ascii(trimmed);
    for (auto word : kPlaceholderWords)
        if (upper == word) return true;
    return false;
}

std::expected<Uuid, ToolError> parse_uuid_arg(const nlohmann::json& input, std::string_view key) {
    auto found = input.is_object() ? input.find(key) : input.end();
    if (!input.is_object() || found == input.end() || !found->is_string())
        return std::unexpected(
            ToolError::invalid_input(fmt::format("missing or invalid '{}' (expected UUID string)", key)));
    const auto& text = found->get_ref<const std::string&>();
    if (auto id = Uuid::parse(text)) return *id;
    if (is_uuid_placeholder(text))
        return std::unexpected(
            ToolError::invalid_input(fmt::format("'{}' was given the placeholder {} instead of a real UUID. "
                                                 "You MUST look up the actual id first — "
                                                 "call `list_rows` / `search_rows` / `list_entity_types` to "
                                                 "get real UUIDs — and then retry this tool "
                                                 "with the real value. Never put natural-language "
                                                 "placeholders (brackets, prose, 'TBD', 'unknown', …) "
                                                 "in UUID fields.",
                                                 key, nlohmann::json(text).dump())));
    return std::unexpected(
        ToolError::invalid_input(fmt::format("invalid UUID for '{}': {}", key, Uuid::parse_failure(text))));
}

std::expected<void, ToolError> check_entity_type_exists(const ToolContext& context,
                                                        const Uuid& entity_type_id) {
    auto exists = [&]() -> Result<bool> {
        auto connection = TRY(context.pool.acquire());
        auto row =
            TRY(connection->query_one("SELECT EXISTS(SELECT 1 FROM custom_entity_types WHERE entity_type_id "
                                      "= $1 AND user_id = $2) AS found",
                                      entity_type_id, context.user_id.value));
        return row.boolean("found");
    }();
    if (!exists)
        return std::unexpected(
            ToolError::internal("entity type existence check failed: " + exists.error().message()));
    if (!*exists)
        return std::unexpected(ToolError::invalid_input(fmt::format(
            "Entity type {} does not exist or is not accessible. Call `list_entity_types` to see real "
            "UUIDs and retry with one of those.",
            entity_type_id.to_string())));
    return {};
}

}  // namespace orvel_backend::agent::tool
