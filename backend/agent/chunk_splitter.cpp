#include "agent/chunk_splitter.hpp"

#include "core/text.hpp"

namespace orvel_backend::agent::prompt {
namespace {

constexpr std::string_view kParagraphSeparator = "\n\n";

// Pieces between separators, trimmed, empty ones dropped. Only two line
// feeds in a row separate: "\r\n\r\n" does not, so such text is one paragraph.
std::vector<std::string_view> paragraphs_of(std::string_view text) {
    std::vector<std::string_view> paragraphs;
    while (true) {
        auto separator = text.find(kParagraphSeparator);
        auto piece = text::trim(text.substr(0, separator));
        if (!piece.empty()) paragraphs.push_back(piece);
        if (separator == std::string_view::npos) break;
        text.remove_prefix(separator + kParagraphSeparator.size());
    }
    return paragraphs;
}

// The last paragraph of the chunk, always, and the ones before it while the
// carried estimate stays within the overlap budget.
std::string overlap_of(std::string_view chunk_text) {
    auto paragraphs = paragraphs_of(chunk_text);
    std::size_t taken = 0;
    std::size_t sum = 0;
    for (auto paragraph = paragraphs.rbegin(); paragraph != paragraphs.rend(); ++paragraph) {
        auto estimate = chunk_token_estimate(*paragraph);
        if (taken > 0 && sum + estimate > kChunkOverlapTokens) break;
        sum += estimate;
        ++taken;
    }
    std::string overlap;
    for (auto paragraph = paragraphs.end() - static_cast<std::ptrdiff_t>(taken);
         paragraph != paragraphs.end(); ++paragraph) {
        if (!overlap.empty()) overlap += kParagraphSeparator;
        overlap += *paragraph;
    }
    return overlap;
}

}  // namespace

std::size_t chunk_token_estimate(std::string_view text) {
    return (text.size() + 3) / 4;
}

std::vector<std::string> split_section_into_chunks(std::string_view header, std::string_view body) {
    const auto header_tokens = chunk_token_estimate(header);
    if (header_tokens + chunk_token_estimate(body) <= kChunkTokenBudget)
        return {std::string(header) + std::string(body)};

    std::vector<std::string> chunks;
    std::string current;
    std::size_t running = header_tokens;
    for (auto paragraph : paragraphs_of(body)) {
        auto estimate = chunk_token_estimate(paragraph);
        if (running > header_tokens && running + estimate > kChunkTokenBudget) {
            chunks.push_back(std::string(header) + std::string(text::trim(current)));
            auto overlap = overlap_of(current);
            current = overlap.empty() ? std::string() : overlap + std::string(kParagraphSeparator);
            running = header_tokens + chunk_token_estimate(current);
        }
        current += paragraph;
        current += kParagraphSeparator;
        running += estimate;
    }
    auto rest = text::trim(current);
    if (!rest.empty()) chunks.push_back(std::string(header) + std::string(rest));
    return chunks;
}

}  // namespace orvel_backend::agent::prompt
