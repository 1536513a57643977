#pragma once

// The blocks that describe the user's project and the session's notes: the
// project configuration (`.morvex/project.json`), the project's agent
// instructions (`.morvex/AGENT.md`) and the session working document. The
// files come from a folder the model and outside repositories can write, so
// they are read only inside the project root (a link leading out of it is
// not followed) and never more than kProjectFileCap bytes of each.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/context_assembly.hpp"
#include "agent/context_pair.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/working_document.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::project_context_blocks {

// At most this many bytes of a project file enter the context.
inline constexpr std::size_t kProjectFileCap = 64 * 1024;

inline constexpr std::string_view kConfigToolName = "load_project_config";
inline constexpr std::string_view kConfigIdPrefix = "morvex_config_";
inline constexpr std::string_view kInstructionsToolName = "load_agent_instructions";
inline constexpr std::string_view kInstructionsIdPrefix = "agent_md_";
inline constexpr std::string_view kTemplateToolName = "working_doc_template";
inline constexpr std::string_view kTemplateIdPrefix = "wd_template_";
inline constexpr std::string_view kWorkingDocToolName = "session_working_document";
inline constexpr std::string_view kWorkingDocIdPrefix = "working_doc_";

struct ProjectFile {
    std::string text;     // at most kProjectFileCap bytes, whole UTF-8 characters
    bool is_cut = false;  // the file was longer
};

// `<root>/.morvex/<name>` read as UTF-8 text. None when the root or the file
// is missing or unreadable, when the file is not a regular file, when its
// real location lies outside the root's real location, or when the text is
// not valid UTF-8.
std::optional<ProjectFile> read_project_file(const std::filesystem::path& root, std::string_view name,
                                             std::size_t cap = kProjectFileCap);

// AGENT.md as the instructions block; none for a missing or blank file. A
// file over the cap is cut there, with a closing line saying so.
std::optional<agentic_loop::ContextPair> agent_instructions_block(const std::filesystem::path& root);

// The session working document block; none when the document renders empty.
std::optional<agentic_loop::ContextPair> working_document_block(
    const working_document::WorkingDocument& document);

// The configuration block for `project.json` of the root, as the agent may
// act on it (commands only from a file the user trusts); none when the file
// is missing, over the cap, unparsable or renders empty. Failures are silent.
std::optional<agentic_loop::ContextPair> project_config_block(const db::Pool& pool, UserId user,
                                                              const std::filesystem::path& root);

// The built-in working-document template (a new value at each call).
prompt::WorkingDocTemplate default_coding_workflow();
// Pretty-printed with two-space indentation, keys in declared order.
std::string template_file_text(const prompt::WorkingDocTemplate& doc_template);
// Exactly one template object (white space may follow); else "Invalid template: ...".
Result<prompt::WorkingDocTemplate> parse_template(std::string_view text);

// Seeds `.morvex/working_doc.json` with the built-in template when missing
// (never through a link or folder leading out of the root; failures are
// silent), then the template block: the file's template, the built-in one
// when the file cannot be read, none when it does not parse.
std::optional<agentic_loop::ContextPair> working_doc_template_block(const std::filesystem::path& root);

// The stored working document of a session: none without a row. The library
// area, which owns the table, installs the reader at start-up.
using WorkingDocumentSource = std::function<Result<std::optional<nlohmann::json>>(const Uuid& session_id)>;
void provide_working_document_source(WorkingDocumentSource source);
// The session's document block; none without a reader, a row, a readable
// document or any content. Failures are silent.
std::optional<agentic_loop::ContextPair> session_working_document_block(const Uuid& session_id);

// The loop's step for the two file blocks in their order (configuration,
// then instructions); the first allowed root is the project root, none
// gives no block.
void inject_project_file_blocks(const db::Pool& pool, UserId user, std::span<const std::string> allowed_roots,
                                context_assembly::AssembledContext& context);

}  // namespace orvel_backend::agent::project_context_blocks
