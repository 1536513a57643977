#include "search/search_text.hpp"

#include "core/text.hpp"

namespace orvel_backend::search_text {
namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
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
    return text::to_lower_unicode(text);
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
