#pragma once

// Text helpers shared by both sides of the search: case folding for
// comparisons, and the snippet shown around a match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_backend::search_text {

// Every character replaced by its Unicode lower-case form; bytes that are not
// UTF-8 stay as they are.
std::string lower(std::string_view text);

// The excerpt of `text` around the first occurrence of `lowered_query`
// (already lower-cased) in its lower-cased form: 40 characters before, 80
// after, "…" at each side that does not reach the end of the text. None for
// an empty query or no occurrence. Offsets found in the lower-cased text are
// used in the original, clamped and moved to character boundaries, since
// lower-casing may change a character's length.
std::optional<std::string> build_snippet(std::string_view text, std::string_view lowered_query);

inline constexpr std::size_t kSnippetCharactersBefore = 40;
inline constexpr std::size_t kSnippetCharactersAfter = 80;

}  // namespace orvel_backend::search_text
