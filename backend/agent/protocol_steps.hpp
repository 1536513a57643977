#pragma once

// Keeping the model on a guided protocol walk within a turn: the text that
// presents a step (or the end of the walk), the cursor reminder appended to
// every model call's system prompt, answer validation and the typed slot
// value, the rescue that records a text-only reply's user message as the
// answer, and the hint after a rejected answer.
//
// The protocol tables and their services belong to the protocol area, which
// sits above this one; it implements `ProtocolSessions` and installs it at
// start-up with `provide_sessions`. Until it does, a turn has no cursor and
// no rescue.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::agent::protocol_steps {

// Codes are positions, as the protocol area stores them.
enum class ProtocolPromptType : std::uint8_t {
    FreeText = 0,
    YesNo = 1,
    List = 2,
    Scale = 3,
    ScoreMatrix = 4
};
enum class ProtocolStepKind : std::uint8_t {
    UserInput = 0,
    InternalReasoning = 1,
    ExpectedOutput = 2,
    ForEach = 3
};

inline constexpr std::int64_t kDefaultScaleMin = 1;
inline constexpr std::int64_t kDefaultScaleMax = 5;
inline constexpr std::string_view kAnswerToolName = "submit_protocol_answer";
inline constexpr std::string_view kRescueIdPrefix = "proto_rescue_";

// The prompt fields validation and the rescue read.
struct ProtocolPrompt {
    Uuid prompt_id;
    Uuid step_id;
    std::string prompt_text;
    ProtocolPromptType prompt_type = ProtocolPromptType::FreeText;
    std::optional<std::string> rationale;
    std::int32_t sort_order = 0;
    bool is_optional = false;
    std::optional<std::int16_t> scale_min;
    std::optional<std::int16_t> scale_max;
    std::optional<std::string> slot_name;
};

struct CompletedWalk {
    std::string protocol_name;
    std::uint64_t steps_walked = 0;
    std::uint64_t prompts_answered = 0;
};

// Present when the session is a ForEach child.
struct IterationContext {
    std::string source_slot;
    nlohmann::json current_item;  // null past the end of the list
    std::uint64_t iteration = 0;  // from 1
    std::uint64_t item_count = 0;
};

struct CurrentStep {
    std::string protocol_name;
    std::string step_title;
    std::optional<std::string> step_description;
    std::uint64_t step_number = 0;  // from 1
    std::uint64_t step_count = 0;
    std::string prompt_text;
    ProtocolPromptType prompt_type = ProtocolPromptType::FreeText;
    std::optional<std::string> rationale;
    bool is_optional = false;
    std::optional<std::int16_t> scale_min;
    std::optional<std::int16_t> scale_max;
    ProtocolStepKind step_kind = ProtocolStepKind::UserInput;
    std::optional<IterationContext> iteration;
};

using StepDescription = std::variant<CompletedWalk, CurrentStep>;

struct TreePrompt {
    Uuid prompt_id;
    std::string text;
    ProtocolPromptType type = ProtocolPromptType::FreeText;
    std::optional<std::string> response_content;  // none: unanswered
    bool is_stale = false;
};

struct TreeStep {
    std::string title;
    std::int32_t sort_order = 0;
    Uuid step_id;
    std::vector<TreePrompt> prompts;
};

// A conversation's protocol session with its children, as loaded.
struct ProtocolSessionTree {
    Uuid session_id;
    std::string status;  // in_progress, completed, abandoned
    std::optional<Uuid> current_step_id;
    nlohmann::json loop_stack =
        nlohmann::json::array();  // [{step_id, source_slot, items, index, child_session_id}]
    std::string protocol_name;
    std::vector<TreeStep> steps;
    std::vector<ProtocolSessionTree> children;
};

// The step text that presents `description` to the model.
std::string protocol_step_block(const StepDescription& description);

// The cursor reminder of an in-progress session; none otherwise.
std::optional<std::string> protocol_prompt_lines(const std::optional<ProtocolSessionTree>& tree);

// The system prompt of one model call: the stored one, and the cursor after
// its separator line when there is one.
std::string system_prompt_with_cursor(std::string_view system_prompt,
                                      const std::optional<std::string>& cursor);

// The canonical answer text, or a bad request naming what is wrong.
Result<std::string> parse_protocol_answer(const ProtocolPrompt& prompt, const nlohmann::json& answer);
// The value stored under the prompt's slot name; never fails.
nlohmann::json format_protocol_value(const ProtocolPrompt& prompt, const nlohmann::json& answer);

// What the protocol area does for the loop.
class ProtocolSessions {
public:
    virtual ~ProtocolSessions() = default;
    // The conversation's in-progress session tree for the user; none without one.
    virtual Result<std::optional<ProtocolSessionTree>> load_session_tree(UserId user,
                                                                         const Uuid& agent_session) = 0;
    // The deepest active session and its prompt awaiting an answer (the first
    // unanswered or stale prompt of the current step, else its first). Errors
    // carry the texts "No active protocol session. Call start_protocol
    // first.", "session has no current_step_id while in_progress" and
    // "current step has no prompts (cursor desync)".
    struct Target {
        Uuid protocol_session_id;
        ProtocolPrompt prompt;
    };
    virtual Result<Target> rescue_target(UserId user, const Uuid& agent_session) = 0;
    // Stores the canonical answer (from the user) and merges the slot value,
    // when the prompt has a slot, into the session's slot map.
    virtual Result<void> record_answer(const Target& target, const std::string& canonical,
                                       const std::optional<nlohmann::json>& slot_value) = 0;
    virtual Result<StepDescription> advance_and_describe(const Uuid& protocol_session_id) = 0;
};

// Installs the protocol area's implementation; null removes it.
void provide_sessions(std::shared_ptr<ProtocolSessions> sessions);
std::shared_ptr<ProtocolSessions> installed_sessions();

// The cursor for a model call of a conversation; none without sessions, an
// in-progress session, or when loading fails.
std::optional<std::string> cursor_for(ProtocolSessions* sessions, UserId user,
                                      const std::optional<Uuid>& agent_session);

// The synthetic answer call a successful rescue stands for.
struct RescueCall {
    std::string id;           // "proto_rescue_" + a fresh UUID
    nlohmann::json input;     // {"answer": trimmed user message}
    std::string result_text;  // the step block of the advanced cursor
};

// Records the turn's user message as the answer to the current prompt and
// advances the walk (logged with `iteration`). None when a precondition
// fails or any step fails (silently, as a text-only reply without a rescue);
// what was stored stays.
std::optional<RescueCall> try_rescue(ProtocolSessions* sessions, UserId user,
                                     const std::optional<Uuid>& agent_session, bool answer_tool_called,
                                     const std::optional<std::string>& user_message, std::uint32_t iteration);

// The hint after a rejected submit_protocol_answer, with the cursor when there is one.
std::string rejected_answer_hint(const std::optional<std::string>& cursor);

}  // namespace orvel_backend::agent::protocol_steps
