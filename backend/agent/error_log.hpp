#pragma once

// The tool failures of a turn's iteration, shown to the model once in the
// next iteration as a context block and then forgotten. The tool dispatch
// appends; the loop drains. One log belongs to one accepted chat message and
// is shared by its turn and that turn's automatic continuations.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context_assembly.hpp"
#include "agent/context_pair.hpp"

namespace orvel_backend::agent::error_log {

inline constexpr std::string_view kToolName = "error_log";
inline constexpr std::string_view kIdPrefix = "err_log_";
// Longer details are cut (at a character boundary) and marked.
inline constexpr std::size_t kDetailsCap = 2000;

struct ErrorLogEntry {
    std::string source;   // "tool_error: " and the tool name
    std::string message;  // "Tool execution failed"
    std::optional<std::string> details;
    std::optional<std::uint32_t> iteration;
};

// The entry the tool dispatch appends for a failed call.
ErrorLogEntry tool_failure(std::string_view tool_name, std::string details, std::uint32_t iteration);

class ErrorLog {
public:
    void append(ErrorLogEntry entry);
    // Every entry appended since the last drain, in order; the log is empty after.
    std::vector<ErrorLogEntry> drain();

private:
    std::mutex mutex_;
    std::vector<ErrorLogEntry> entries_;
};

using SharedErrorLog = std::shared_ptr<ErrorLog>;

// The block text for the entries (at least one).
std::string error_log_text(const std::vector<ErrorLogEntry>& entries);

// Drains the log and, when it held entries, inserts the error-log pair (its
// result marked as an error). Returns whether a pair was inserted.
bool render_error_log_block(context_assembly::AssembledContext& context, ErrorLog& log);

}  // namespace orvel_backend::agent::error_log
