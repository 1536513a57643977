#include "entities/query_string.hpp"

#include <fmt/format.h>

namespace orvel_backend::query_string {

std::expected<std::optional<std::string>, std::string> optional_value(const Pairs& pairs,
                                                                      std::string_view key) {
    std::optional<std::string> value;
    for (const auto& [name, text] : pairs) {
        if (name != key) continue;
        if (value) return std::unexpected(fmt::format("duplicate field `{}`", key));
        value = text;
    }
    return value;
}

std::expected<std::string, std::string> required_value(const Pairs& pairs, std::string_view key) {
    auto value = optional_value(pairs, key);
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::unexpected(fmt::format("missing field `{}`", key));
    return std::move(**value);
}

}  // namespace orvel_backend::query_string
