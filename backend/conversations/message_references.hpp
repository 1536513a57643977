#pragma once

// What a posted message carries besides its text, put in front of the model
// before the turn: pinned files and folders, the invoked entity type, row,
// file template, workflow and code symbols, attached retrieval chunks, and
// the outcomes of file changes and commands the user has just resolved.
//
// Most of it reaches the model as a synthetic tool exchange: an assistant
// tool call followed by its result, as if the model had fetched the thing
// itself. Such entries carry iteration 0 (which pins them: context assembly
// always keeps them) and no stored id, so they live in memory only and are
// never written as messages. A reference that cannot be honoured is logged
// and left out; none of them ever fails the request.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/turn_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

using orvel_backend::agent::agentic_loop::HistoryView;

// Pinned files above this size are never read.
inline constexpr std::uintmax_t kMaxPinnedFileBytes = 262144;
// A NUL byte among the first this-many bytes marks a file as binary.
inline constexpr std::size_t kBinaryProbeBytes = 4096;
inline constexpr std::size_t kPinnedDirectoryEntryLimit = 500;
// A symbol's source beyond this is cut (at a character boundary).
inline constexpr std::size_t kMaxSymbolExcerptBytes = 24576;
// Attached chunk contents beyond this are cut, so a huge chunk cannot flood
// the turn (the chunk itself stays whole in the store).
inline constexpr std::size_t kMaxAttachedChunkBytes = 65536;

// The two history entries of a synthetic exchange, iteration 0, no stored id.
void push_synthetic_exchange(HistoryView& history, std::string id, std::string tool_name,
                             nlohmann::json input, std::string result, bool is_error = false);
// One user entry holding one text block, iteration 0, no stored id.
void push_synthetic_text(HistoryView& history, std::string text);

// ---- files -----------------------------------------------------------------

// `read_roots` are the turn's allowed read roots, already limited to the
// user's grants. Every pin is canonicalised (links resolved) before the
// containment test, so nothing outside the roots is ever opened.
void inject_pinned_files(HistoryView& history, const std::vector<std::string>& paths,
                         const std::vector<std::filesystem::path>& read_roots);
void inject_pinned_directories(HistoryView& history, const std::vector<std::string>& paths,
                               const std::vector<std::filesystem::path>& read_roots);
// The folder's listing as the list_directory tool words it: "Directory: "
// and the path, then one line per visible entry (folders end in "/"), sorted
// by name, with a note on the entries beyond `limit`.
Result<std::string> list_directory_text(const std::filesystem::path& folder, std::size_t limit,
                                        bool include_hidden);
void inject_invoked_symbols(HistoryView& history, const std::vector<models::InvokedSymbol>& symbols,
                            const std::vector<std::filesystem::path>& read_roots);

// ---- entities and templates ---------------------------------------------

void inject_invoked_entity_type(HistoryView& history, const db::Pool& pool, UserId owner,
                                const Uuid& entity_type_id);
void inject_invoked_row(HistoryView& history, const db::Pool& pool, UserId owner, const Uuid& row_id);
void inject_invoked_file_template(HistoryView& history, const db::Pool& pool, UserId owner,
                                  const Uuid& template_id);

// ---- attached context ----------------------------------------------------

// A retrieval chunk as the attachment shows it.
struct ChunkHit {
    Uuid chunk_id;
    std::string title;
    std::optional<std::vector<std::string>> breadcrumbs;
    std::string source_kind;
    nlohmann::json source_ref;
    std::string content;
    std::int32_t token_count = 0;
};

// The text of an attachment: a header with the count and token sum and the
// citation rules, then each chunk under "Source [N]: title".
std::string join_context_blocks(const std::vector<ChunkHit>& chunks, std::uint64_t start_number);
// 1 plus every chunk id already attached in the history (requested ids,
// found or not), so source numbers run on across the conversation.
std::uint64_t next_source_number(const HistoryView& history);

// ---- resolved command approvals --------------------------------------------

// One command approval as its outcome is reported to the model.
struct CommandApprovalOutcome {
    std::string command;
    std::string status;
    std::optional<nlohmann::json> execution_result;
    std::optional<std::string> execution_error;
};
// The "$ command" / "status: ..." summary of one approval.
std::string command_outcome_summary(const CommandApprovalOutcome& outcome);
// The header and the summaries, as the one text block the model gets.
std::string command_outcomes_text(const std::vector<std::string>& summaries);

// ---- what areas above this one provide -------------------------------------

struct LoadedSkill {
    Uuid skill_id;
    std::string name;
    std::string body;  // empty when the body cannot be loaded
    std::size_t stored_body_bytes = 0;
};

// Lookups of areas that are not part of this one (skills, protocols,
// workflows, retrieval, file-change review, command approvals). An area
// plugs its lookup in at start-up; a lookup left empty means the reference
// cannot be honoured yet: it is logged and left out.
struct ReferenceSources {
    // The owner's skill of exactly that name with the text load_skill would
    // return; an error text when it cannot be found.
    std::function<std::expected<LoadedSkill, std::string>(const db::Pool& pool, UserId owner,
                                                          const std::string& name)>
        load_skill;
    // Starts the protocol for the conversation: the exchange's result text
    // and whether it is a deflection (marked as an error).
    std::function<std::optional<std::pair<std::string, bool>>(
        const db::Pool& pool, UserId owner, const Uuid& conversation_id, const std::string& name)>
        start_protocol;
    // The workflow with its steps and validators as compact JSON, and its name.
    std::function<Result<std::pair<std::string, std::string>>(const db::Pool& pool, UserId owner,
                                                              const Uuid& id)>
        load_workflow;
    // Chunks in the order of the ids asked for; unknown ids left out.
    std::function<Result<std::vector<ChunkHit>>(const db::Pool& pool, UserId owner,
                                                const std::vector<Uuid>& ids)>
        load_chunks;
    // The resolution log of the given file changes (those found), and how
    // many were found; failures logged by the provider.
    std::function<std::optional<std::pair<std::string, std::size_t>>(const db::Pool& pool, UserId owner,
                                                                     const std::vector<Uuid>& change_ids)>
        resolved_changes_log;
    std::function<Result<CommandApprovalOutcome>(const db::Pool& pool, UserId owner, const Uuid& approval_id)>
        load_command_approval;
};

// The sources every message uses; set once at start-up, before requests.
ReferenceSources& reference_sources();

// ---- the whole sequence --------------------------------------------------

struct ReferenceContext {
    db::Pool main_pool;
    db::Pool request_pool;
    UserId owner;
    Uuid conversation_id;
    std::vector<std::filesystem::path> read_roots;
};

// Every reference of the message, in the fixed order: pinned files, pinned
// folders, skill, protocol, row (or else entity type), file template,
// workflow, symbols, attached chunks, resolved changes, resolved commands.
void inject_message_references(HistoryView& history, const models::SendMessageRequest& request,
                               const ReferenceContext& context);

}  // namespace orvel_backend::routes::agent
