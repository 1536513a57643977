#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvel_backend::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 text: each ill-formed sequence (the longest start of a
// character it holds, or one stray byte) becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Every character replaced by its Unicode lower-case form (the C.UTF-8
// locale's mapping, one code point for one); bytes that are not UTF-8 are
// kept as they are. Plain ASCII lower case where that locale is missing.
std::string to_lower_unicode(std::string_view text);

// Removes Unicode White_Space (spaces, tabs, line breaks, NEL, NBSP, the
// U+2000 block, U+3000 and so on) from both ends. Stops at the first byte
// that is not part of a well-formed white-space character.
std::string_view trim(std::string_view text);

// The longest prefix of at most max_bytes bytes that ends on a character
// boundary (a UTF-8 character is never split).
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// The first `count` characters (Unicode scalar values) of UTF-8 text; the
// whole text when it has no more.
std::string_view first_characters(std::string_view text, std::size_t count);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

bool eq_ignore_ascii_case(std::string_view left, std::string_view right);
// Only A-Z change; other bytes (and all non-ASCII text) stay as they are.
std::string to_lower_ascii(std::string_view text);

// A text value in debug form: in double quotes, with \" \\ \n \r \t escaped,
// other control characters as \u{..}, and bytes that are not UTF-8 as \x...
std::string debug_quote(std::string_view value);

// The quoted form of a path used in messages and log lines: its native text
// in debug form (backslashes doubled, quotes and control characters escaped).
std::string quoted_path(const std::filesystem::path& path);

}  // namespace orvel_backend::text
