#pragma once

// Tool calls whose arguments arrive as fragments of JSON text. A call becomes
// complete only when its provider says it ended and its arguments parse; a
// reply that breaks off (a stall, a max-tokens stop, an error, a cut
// connection) leaves its open calls incomplete, never complete, so nothing
// acts on half of a call's arguments.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm_core/message.hpp"

namespace llm_core {

struct IncompleteToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // the text collected so far
    std::string reason;     // why it is incomplete, for the log
    bool operator==(const IncompleteToolCall&) const = default;
};

using ToolCallOutcome = std::variant<event::ToolUseComplete, IncompleteToolCall>;

// At most this many characters of a call's arguments go into a log line.
inline constexpr std::size_t kToolArgumentsSnippetChars = 200;
std::string tool_arguments_snippet(std::string_view arguments);

// The open calls of one reply, each in a slot: the position of its content
// block, or the index a provider gives its calls.
class ToolCallAssembly {
public:
    // Opens a call; a call already open in the slot is replaced.
    void start(std::size_t slot, std::string id, std::string name);
    // Appends a fragment of arguments; false when no call is open in the slot.
    bool append(std::size_t slot, std::string_view fragment);
    // Sets the id or name of an open call that learns them late (some
    // providers send them with a later fragment); empty texts leave them as they are.
    void update(std::size_t slot, std::string_view id, std::string_view name);

    // The provider ended the call: complete when its arguments parse (no
    // arguments at all give an empty object), else incomplete. None when no
    // call is open in the slot.
    std::optional<ToolCallOutcome> finish(std::size_t slot);
    // The reply ended normally with calls still open (providers that end
    // their calls only with the reply): each is finished, in slot order.
    std::vector<ToolCallOutcome> finish_all();
    // The reply broke off: every open call is incomplete, whatever its text.
    std::vector<IncompleteToolCall> abandon_all(std::string_view reason);

    bool has_open_calls() const { return !open_.empty(); }
    bool is_open(std::size_t slot) const { return open_.contains(slot); }

private:
    struct OpenCall {
        std::string id;
        std::string name;
        std::string arguments;
    };
    static ToolCallOutcome close(OpenCall call);

    std::map<std::size_t, OpenCall> open_;
};

}  // namespace llm_core
