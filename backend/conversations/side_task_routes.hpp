#pragma once

// POST /api/agent/sessions/spawn-side-task: a new, narrowly focused
// conversation spawned from a passage the user highlighted in another one,
// with an instruction about it. The handler prepares the first turn
// completely (prompt, model, the excerpt and any grounding rows as opening
// context, provider, loop limits), starts it in the background and answers
// at once with the new conversation's id.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kSideTaskInputsRequired = "instruction and selection_text are required";
inline constexpr std::size_t kSideTaskTitleCharacters = 48;

// Appended to the side conversation's system prompt.
inline constexpr std::string_view kSideTaskPromptAppendix =
    "\n\n---\n\nYou are a focused **side task** spawned from a text selection the user highlighted in "
    "another "
    "conversation. The highlighted excerpt is in your context as a `focused_selection` block. Do exactly "
    "what the "
    "user's instruction asks against that excerpt (and any grounding rows), then stop \u2014 keep the work "
    "narrow.\n";

// The excerpt as the side task's context block: a quotation of each line of
// `selection`, then the full message in a code fence when given; trailing
// white space of the whole text removed. The metadata holds the three inputs
// (`full_message`, `selection`, `source_session_id`, null when not given).
struct SideTaskPrompt {
    nlohmann::json metadata;
    std::string text;
};
SideTaskPrompt build_side_task_prompt(std::string_view selection,
                                      const std::optional<std::string>& full_message,
                                      const std::optional<Uuid>& source_session_id);

// "Side task: " and the trimmed instruction with line feeds as blanks, cut
// to 48 characters followed by "…" when longer.
std::string side_task_title(std::string_view instruction);

// 200 {"session_id", "status": "started"}.
Result<http::Response> spawn_side_task(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
