#include "search/search_text.hpp"

#include <cwctype>
#include <locale>

#include "core/text.hpp"

namespace orvel_backend::search_text {
namespace {

// The lower-case mapping of the C.UTF-8 locale covers the whole of Unicode;
// the ASCII mapping stands in should the locale be missing.
const std::ctype<wchar_t>* unicode_ctype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed character at `index`, or 0 when the bytes
// there are not one.
std::size_t character_length(std::string_view text, std::size_t index) {
    auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || index + length > text.size()) return 0;
    for (std::size_t next = 1; next < length; ++next)
        if (!is_continuation(static_cast<unsigned char>(text[index + next]))) return 0;
    return length;
}

std::size_t floor_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) return text.size();
    while (index > 0 && is_continuation(static_cast<unsigned char>(text[index]))) --index;
    return index;
}

std::size_t step_back(std::string_view text, std::size_t index, std::size_t characters) {
    while (characters > 0 && index > 0) {
        --index;
        while (index > 0 && is_continuation(static_cast<unsigned char>(text[index]))) --index;
        --characters;
    }
    return index;
}

std::size_t step_forward(std::string_view text, std::size_t index, std::size_t characters) {
    while (characters > 0 && index < text.size()) {
        ++index;
        while (index < text.size() && is_continuation(static_cast<unsigned char>(text[index]))) ++index;
        --characters;
    }
    return index;
}

}  // namespace

std::string lower(std::string_view text) {
    const auto* ctype = unicode_ctype();
    if (!ctype) return text::to_lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<unsigned char>(text[index]);
        if (lead < 0x80) {
            out += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
            ++index;
            continue;
        }
        auto length = character_length(text, index);
        if (length == 0) {
            out += text[index];
            ++index;
            continue;
        }
        char32_t code = lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next)
            code = (code << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
        text::append_utf8(out, static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(code))));
        index += length;
    }
    return out;
}

std::optional<std::string> build_snippet(std::string_view text, std::string_view lowered_query) {
    if (lowered_query.empty()) return std::nullopt;
    auto found = lower(text).find(lowered_query);
    if (found == std::string::npos) return std::nullopt;
    auto match_start = floor_boundary(text, found);
    auto match_end = std::max(match_start, floor_boundary(text, found + lowered_query.size()));
    auto start = step_back(text, match_start, kSnippetCharactersBefore);
    auto end = step_forward(text, match_end, kSnippetCharactersAfter);
    std::string snippet;
    if (start > 0) snippet += "…";
    snippet += text.substr(start, end - start);
    if (end < text.size()) snippet += "…";
    return snippet;
}

}  // namespace orvel_backend::search_text
