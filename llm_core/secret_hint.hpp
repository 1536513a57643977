#pragma once

// The display form of a stored secret (provider keys, local-server keys,
// integration credentials). A hint that shows both ends of a short key gives
// most of it away, so keys shorter than 16 bytes show nothing of themselves
// and longer ones at most their last four bytes.

#include <string>
#include <string_view>

namespace llm_core::secrets {

inline constexpr std::size_t kHintRevealFrom = 16;  // bytes
inline constexpr std::size_t kHintTailBytes = 4;

// "" for the empty secret, "****" below 16 bytes, else "****" followed by
// the last four bytes, fewer when that would split a UTF-8 character.
std::string mask_secret(std::string_view secret);

}  // namespace llm_core::secrets
