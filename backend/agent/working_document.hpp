#pragma once

// The agent's per-conversation notebook: the task, the parts of the system it
// touches, the plan, what was verified and what happened. The working
// document tool edits it; every iteration shows it to the model.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace orvel_backend::agent::working_document {

struct Checkpoint {
    std::string description;
    bool done = false;
    bool operator==(const Checkpoint&) const = default;
};
MORVEX_RECORD(Checkpoint);

struct LogEntry {
    std::string level;  // "error" and "decision" have their own marks
    std::string message;
    bool operator==(const LogEntry&) const = default;
};
MORVEX_RECORD(LogEntry);

// Written with all five keys in this order, null for an absent task or
// architecture. Reading requires the three lists and refuses a key given twice.
struct WorkingDocument {
    std::optional<std::string> task;
    std::optional<std::string> architecture;
    std::vector<std::string> plan;
    std::vector<Checkpoint> checkpoints;
    std::vector<LogEntry> log;
    bool operator==(const WorkingDocument&) const = default;
};
MORVEX_RECORD(WorkingDocument);

// A stored value: an object or an array of the five values; anything else,
// or one that does not fit, is the internal error "Failed to parse working
// doc: ..." with the reading error.
Result<WorkingDocument> read_working_document(const nlohmann::json& stored);

// The document as Markdown, only the parts that hold something; empty for
// the empty document.
std::string render_markdown(const WorkingDocument& document);

}  // namespace orvel_backend::agent::working_document
