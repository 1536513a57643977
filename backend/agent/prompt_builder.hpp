#pragma once

// The system prompt of a conversation or workflow run: a base text (the
// built-in identity or a persona's prompt) followed by sections about the
// user's workspace, joined by a horizontal rule. This is the one place that
// decides which sections exist and in which order; each section's text comes
// from prompt_sections. Also the byte and token measures the context code
// shares.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::prompt {

// The scope of a session or run as the prompt sees it; the fields carry the
// values of the same-named agent_sessions columns.
struct PromptScope {
    std::vector<Uuid> input_entity_type_ids = {};   // types the session reads
    std::vector<Uuid> output_entity_type_ids = {};  // types the session may write
    std::vector<std::string> input_files = {};
    std::vector<std::string> input_folders = {};
    std::optional<std::vector<Uuid>> input_row_ids = std::nullopt;  // the rows the user is looking at
    bool scope_to_paths = false;                                    // file tools confined to the selection
};

// The names of the tools the agent will have; sections test membership by
// exact name and never depend on the order.
using ToolNames = std::set<std::string>;

inline constexpr std::string_view kSectionSeparator = "\n\n---\n\n";
inline constexpr std::string_view kTokensLogTarget = "orvel_backend::agent::tokens";

// Fails only when the user's entity types cannot be read (a database error);
// every other failure beneath becomes text in its section.
Result<std::string> build_system_prompt(const db::Pool& pool, UserId user, std::string_view base_text,
                                        const PromptScope& scope, const ToolNames& tool_names);
// The same with the clock given, so the date part can be pinned.
Result<std::string> build_system_prompt(const db::Pool& pool, UserId user, std::string_view base_text,
                                        const PromptScope& scope, const ToolNames& tool_names,
                                        std::chrono::system_clock::time_point now);

// "## Current Date\n\n" and the UTC date of `now` as %Y-%m-%d.
std::string current_date_section(std::chrono::system_clock::time_point now);

// Each name wrapped in one backtick on either side, order kept.
std::vector<std::string> backtick_names(std::span<const std::string_view> names);
std::vector<std::string> backtick_names(std::span<const std::string> names);

// Removes trailing Unicode White_Space only; leading white space stays.
std::string_view trim_end_whitespace(std::string_view text);

// Bytes divided by 3.5, rounded half away from zero.
std::uint64_t estimate_tokens(std::uint64_t chars);

struct MessageCharCount {
    std::uint64_t system_chars = 0;
    std::uint64_t tool_count = 0;
    std::uint64_t tool_chars = 0;  // sum of the tools' JSON forms
    std::uint64_t message_count = 0;
    std::uint64_t message_chars = 0;  // sum of the messages' JSON forms

    bool operator==(const MessageCharCount&) const = default;
};

// The sizes of one model request as sent; never fails (an item that cannot
// be written counts 0).
MessageCharCount message_char_count(const std::optional<std::string>& system_prompt,
                                    std::span<const llm_core::ToolDefinition> tools,
                                    std::span<const llm_core::Message> messages);

}  // namespace orvel_backend::agent::prompt
