#pragma once

// What a posted message gives its turn besides its text: a title for a
// conversation that has none, and the record of what the message pinned and
// invoked, stored with the turn's user-message step.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "conversations/conversation_records.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::size_t kTitleMaxBytes = 60;

// The trimmed message's first line; a line longer than 60 bytes is cut
// before the last space within them (or at 60 bytes, never inside a
// character) and "..." is added.
std::string derive_conversation_title(std::string_view message);

// An object with only the keys whose source is present ("file_paths",
// "directory_paths", "invoked_row_id", "invoked_entity_type_id",
// "invoked_file_template_id", "invoked_workflow_id", "invoked_symbols",
// "invoked_skill_name", "invoked_protocol_name"), keys sorted; none when the
// message pinned and invoked nothing.
std::optional<nlohmann::json> build_pinned_references(const models::SendMessageRequest& message);

}  // namespace orvel_backend::routes::agent
