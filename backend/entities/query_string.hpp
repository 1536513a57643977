#pragma once

// Reading one key of a decoded query string the way query records are read:
// keys match exactly, other keys are skipped, a key given twice is refused.
// The refusal texts are the reader's ("duplicate field `x`", "missing field
// `x`"); the handler answers them with the query-string rejection.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel_backend::query_string {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The key's value; none when absent.
std::expected<std::optional<std::string>, std::string> optional_value(const Pairs& pairs,
                                                                      std::string_view key);

// The key's value; absent is refused.
std::expected<std::string, std::string> required_value(const Pairs& pairs, std::string_view key);

}  // namespace orvel_backend::query_string
