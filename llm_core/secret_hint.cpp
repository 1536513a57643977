#include "llm_core/secret_hint.hpp"

namespace llm_core::secrets {
namespace {

bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string mask_secret(std::string_view secret) {
    if (secret.empty()) return {};
    std::string hint = "****";
    if (secret.size() < kHintRevealFrom) return hint;
    std::size_t start = secret.size() - kHintTailBytes;
    // Moving forward to the next character start keeps the tail within four
    // bytes and never shows half a character.
    while (start < secret.size() && is_continuation_byte(secret[start])) ++start;
    hint.append(secret.substr(start));
    return hint;
}

}  // namespace llm_core::secrets
