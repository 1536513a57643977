#pragma once

// Cuts one document section into retrieval chunks of at most 240 estimated
// tokens, the caller's header in front of each, carrying the last paragraph or
// paragraphs of a chunk into the next so that a retrieved chunk keeps some of
// its context. A paragraph is never cut: one over the budget is a chunk of its
// own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::agent::prompt {

inline constexpr std::size_t kChunkTokenBudget = 240;
inline constexpr std::size_t kChunkOverlapTokens = 30;

// Bytes of UTF-8 divided by four, rounded up: the retrieval index's own
// estimate, distinct from the 3.5-characters one of model requests.
std::size_t chunk_token_estimate(std::string_view text);

// Each chunk is the header followed directly by its text; a header that
// wants a separator ends with it. Never fails.
std::vector<std::string> split_section_into_chunks(std::string_view header, std::string_view body);

}  // namespace orvel_backend::agent::prompt
