#pragma once

#include <algorithm>
#include <string_view>

#include "llm_core/message.hpp"

namespace llm_core {

// Only Gemini reads files by address; the other clients refuse such a
// request before sending anything.
inline constexpr std::string_view kFileUriUnsupported =
    "FileUri content blocks are only supported by the Gemini provider";

inline bool has_file_uri_block(const CompletionRequest& request) {
    return std::ranges::any_of(request.messages, [](const Message& message) {
        return std::ranges::any_of(message.content, [](const ContentBlock& block) {
            return block.get_if<FileUriBlock>() != nullptr;
        });
    });
}

}  // namespace llm_core
