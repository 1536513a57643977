#pragma once

// The sections of the system prompt, each its own renderer: the base
// identity, the tool-dependent structured-data guidance, the entity-type
// catalogue, the focused rows, the user's picked locations, and the working
// document that the agent loop shows. Every text here is exact: the model is
// tuned to it and tests compare it byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "agent/prompt_builder.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::prompt {

// The base text of every conversation without a persona of its own; no
// placeholder, no brace, no trailing line break.
std::string identity_prose();

// The guidance on the tools present in `tool_names`; never empty, ends with
// a blank line.
std::string structured_data_section(const ToolNames& tool_names);

// "## Available Data Schemas": the scoped types with their row and field
// counts. Empty when no type is listed; fails only when the types cannot be
// read.
Result<std::string> build_entity_schemas_section(const db::Pool& pool, UserId user,
                                                 const std::vector<Uuid>& input_entity_type_ids,
                                                 const std::vector<Uuid>& output_entity_type_ids,
                                                 const ToolNames& tool_names);

// "## Focused Data": the rows as pretty JSON. Never fails: an unreadable row
// becomes a line of text.
std::string focused_data_section(const db::Pool& pool, UserId user, const std::vector<Uuid>& row_ids);

// "## User-Selected Paths", or nothing when no file or folder was picked.
std::optional<std::string> selected_locations_section(const PromptScope& scope);

struct DocSection {
    std::string icon;
    std::string title;
    std::string type;
    std::string hint;
    std::string placeholder;
};

struct WorkingDocTemplate {
    std::string name = {};
    std::string description = {};
    std::vector<DocSection> sections = {};
};

// "## Working Document": what the session's working document holds and how
// to keep it.
std::string working_documents_section(const WorkingDocTemplate& doc_template);

// Size limits. The catalogue and the focused rows stop adding blocks once
// they are past their budget; one JSON value of a row, and the rendered
// working-document template (read from a project file), are cut at their
// caps so that no single value can flood the prompt.
inline constexpr std::size_t kSchemasSectionBudget = 59'999;
inline constexpr std::size_t kFocusedDataBudget = 59'999;
inline constexpr std::size_t kFocusedValueCap = 60'000;
inline constexpr std::size_t kWorkingDocSectionCap = 16'384;
inline constexpr std::size_t kDescriptionChars = 120;

}  // namespace orvel_backend::agent::prompt
