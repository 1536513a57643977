#include "conversations/message_references.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "agent/code_outline.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"
#include "files/file_roots.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace fs = std::filesystem;
using llm_core::Message;
using llm_core::Role;

constexpr std::string_view kLogTarget = "orvel_backend::routes::agent";

constexpr std::string_view kCommandOutcomesHeader =
    "[Command approval results — you queued these commands for approval; the user approved them and they "
    "have "
    "now executed. Here is each command's output so you can continue. Any files a command modified are "
    "surfaced "
    "separately as pending changes.]";

constexpr std::string_view kSymbolTruncatedNote = "\n\n… (symbol truncated; use read_file to see the rest)";

// The display text of a path; parts that are not UTF-8 read as U+FFFD.
std::string display_path(const fs::path& path) {
    return text::to_utf8_lossy(path.native());
}

// Pretty JSON with two-space indentation; "{}" when the value cannot be
// written (a text that is not UTF-8).
std::string pretty_or_empty_object(const nlohmann::json& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

std::optional<std::string> read_whole_file(const fs::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::error_code(errno, std::generic_category()).message();
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return bytes;
}

std::optional<fs::path> canonical_or_log(const std::string& entry, std::string_view what) {
    std::error_code error;
    auto canonical = fs::canonical(fs::path(entry), error);
    if (error) {
        log::warn(kLogTarget, "{} {} canonicalize failed: {}", what, entry, error.message());
        return std::nullopt;
    }
    return canonical;
}

void inject_one_pinned_file(HistoryView& history, std::size_t index, const std::string& entry,
                            const std::vector<fs::path>& read_roots) {
    auto canonical = canonical_or_log(entry, "pinned file");
    if (!canonical) return;
    auto shown = display_path(*canonical);
    if (!services::file_roots::is_within_roots(*canonical, read_roots)) {
        log::warn(kLogTarget, "pinned file {} is outside allowed_fs_roots; dropping", shown);
        return;
    }
    std::error_code error;
    auto status = fs::status(*canonical, error);
    if (error) {
        log::warn(kLogTarget, "pinned file {} metadata failed: {}", shown, error.message());
        return;
    }
    if (fs::is_directory(status)) {
        log::warn(kLogTarget, "pinned path {} is a directory; skipping", shown);
        return;
    }
    auto size = fs::file_size(*canonical, error);
    if (error) {
        log::warn(kLogTarget, "pinned file {} metadata failed: {}", shown, error.message());
        return;
    }
    if (size > kMaxPinnedFileBytes) {
        log::warn(kLogTarget, "pinned file {} is {} bytes (over {}); skipping", shown, size,
                  kMaxPinnedFileBytes);
        return;
    }
    std::string read_error;
    auto bytes = read_whole_file(*canonical, read_error);
    if (!bytes) {
        log::warn(kLogTarget, "pinned file {} read failed: {}", shown, read_error);
        return;
    }
    // The file may have grown between the size test and the read.
    if (bytes->size() > kMaxPinnedFileBytes) bytes->resize(kMaxPinnedFileBytes);
    auto probe = std::string_view(*bytes).substr(0, kBinaryProbeBytes);
    if (probe.find('\0') != std::string_view::npos) {
        log::warn(kLogTarget, "pinned file {} appears to be binary; skipping", shown);
        return;
    }
    push_synthetic_exchange(
        history, fmt::format("pin_{}", index), "read_file", {{"path", shown}},
        fmt::format("File: {} ({} bytes)\n\n{}", shown, size, text::to_utf8_lossy(*bytes)));
    log::info(kLogTarget, "pinned file injected as synthetic read_file: {} ({} bytes)", shown, size);
}

void inject_one_pinned_directory(HistoryView& history, std::size_t index, const std::string& entry,
                                 const std::vector<fs::path>& read_roots) {
    auto canonical = canonical_or_log(entry, "pinned directory");
    if (!canonical) return;
    auto shown = display_path(*canonical);
    if (!services::file_roots::is_within_roots(*canonical, read_roots)) {
        log::warn(kLogTarget, "pinned directory {} is outside allowed_fs_roots; dropping", shown);
        return;
    }
    std::error_code error;
    auto status = fs::status(*canonical, error);
    if (error) {
        log::warn(kLogTarget, "pinned directory {} metadata failed: {}", shown, error.message());
        return;
    }
    if (!fs::is_directory(status)) {
        log::warn(kLogTarget, "pinned path {} is not a directory; skipping", shown);
        return;
    }
    auto listing = list_directory_text(*canonical, kPinnedDirectoryEntryLimit, false);
    if (!listing) {
        log::warn(kLogTarget, "pinned directory {} listing failed: {}", shown, listing.error().message());
        return;
    }
    push_synthetic_exchange(history, fmt::format("pindir_{}", index), "list_directory", {{"path", shown}},
                            std::move(*listing));
    log::info(kLogTarget, "pinned directory injected as synthetic list_directory: {}", shown);
}

void inject_one_symbol(HistoryView& history, std::size_t index, const models::InvokedSymbol& symbol,
                       const std::vector<fs::path>& read_roots) {
    std::error_code error;
    auto canonical = fs::canonical(fs::path(symbol.file_path), error);
    if (error) {
        log::warn(kLogTarget, "invoked symbol path {} canonicalize failed: {}; dropping", symbol.file_path,
                  error.message());
        return;
    }
    auto shown = display_path(canonical);
    if (!services::file_roots::is_within_roots(canonical, read_roots)) {
        log::warn(kLogTarget, "invoked symbol path {} outside allowed roots; dropping", shown);
        return;
    }
    // Source files beyond the pinned-file cap are not read: a symbol
    // invocation must not load an arbitrarily large file either.
    auto size = fs::file_size(canonical, error);
    if (error || size > 4 * kMaxPinnedFileBytes) {
        log::warn(kLogTarget, "invoked symbol read {} failed: {}; dropping", shown,
                  error ? error.message() : std::string("file too large"));
        return;
    }
    std::string read_error;
    auto bytes = read_whole_file(canonical, read_error);
    if (!bytes) {
        log::warn(kLogTarget, "invoked symbol read {} failed: {}; dropping", shown, read_error);
        return;
    }
    auto text = text::to_utf8_lossy(*bytes);
    auto extension = canonical.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    std::optional<std::string> stem;
    if (canonical.has_stem()) stem = canonical.stem().string();
    auto outline = orvel_backend::agent::code_outline::outline_file(
        text, extension, stem ? std::optional<std::string_view>(*stem) : std::nullopt);
    auto found = std::find_if(outline.begin(), outline.end(),
                              [&](const auto& entry) { return entry.name == symbol.name; });
    if (found == outline.end()) {
        log::warn(kLogTarget, "invoked symbol '{}' not found in {}; dropping", symbol.name, shown);
        return;
    }
    std::string_view excerpt;
    if (found->start_byte <= found->end_byte && found->end_byte <= text.size()) {
        excerpt = std::string_view(text).substr(found->start_byte, found->end_byte - found->start_byte);
        // Off a character boundary: nothing rather than broken text.
        if (!text::is_valid_utf8(excerpt)) excerpt = {};
    }
    bool is_truncated = excerpt.size() > kMaxSymbolExcerptBytes;
    if (is_truncated) excerpt = text::truncate_utf8(excerpt, kMaxSymbolExcerptBytes);
    auto content = fmt::format("{} (lines {}-{}, {} {})\n\n{}", shown, found->start_line, found->end_line,
                               found->kind, found->name, excerpt);
    if (is_truncated) content += kSymbolTruncatedNote;
    push_synthetic_exchange(history, fmt::format("symbol_inv_{}", index), "get_symbol_source",
                            {{"path", shown}, {"symbol", symbol.name}}, std::move(content));
    log::info(kLogTarget, "symbol '{}' from {} injected as synthetic get_symbol_source", symbol.name, shown);
}

std::string error_display(const AppError& error) {
    return error.fmt();
}

void inject_invoked_skill(HistoryView& history, const ReferenceContext& context, const std::string& name) {
    const auto& load = reference_sources().load_skill;
    if (!load) {
        log::warn(kLogTarget, "invoked skill '{}' lookup failed: skills are not available; dropping", name);
        return;
    }
    auto skill = load(context.main_pool, context.owner, name);
    if (!skill) {
        log::warn(kLogTarget, "invoked skill '{}' lookup failed: {}; dropping", name, skill.error());
        return;
    }
    push_synthetic_exchange(history, "skill_inv_" + skill->skill_id.to_string(), "load_skill",
                            {{"name", skill->name}}, skill->body);
    log::info(kLogTarget, "skill '{}' injected as synthetic load_skill ({} bytes)", skill->name,
              skill->stored_body_bytes);
}

void inject_invoked_protocol(HistoryView& history, const ReferenceContext& context, const std::string& name) {
    const auto& start = reference_sources().start_protocol;
    if (!start) {
        log::warn(kLogTarget, "invoked protocol '{}' cannot start: protocols are not available; dropping",
                  name);
        return;
    }
    auto started = start(context.main_pool, context.owner, context.conversation_id, name);
    if (!started) return;
    push_synthetic_exchange(history, "proto_inv_" + context.conversation_id.to_string(), "start_protocol",
                            {{"name", name}}, std::move(started->first), started->second);
}

void inject_invoked_workflow(HistoryView& history, const ReferenceContext& context, const Uuid& workflow_id) {
    const auto& load = reference_sources().load_workflow;
    auto id = workflow_id.to_string();
    if (!load) {
        log::warn(kLogTarget,
                  "invoked workflow {} lookup failed for user {}: workflows are not available; dropping", id,
                  context.owner.value.to_string());
        return;
    }
    auto workflow = load(context.request_pool, context.owner, workflow_id);
    if (!workflow) {
        log::warn(kLogTarget, "invoked workflow {} lookup failed for user {}: {}; dropping", id,
                  context.owner.value.to_string(), error_display(workflow.error()));
        return;
    }
    auto& [content, workflow_name] = *workflow;
    push_synthetic_exchange(history, "workflow_inv_" + id, "get_workflow", {{"workflow_id", id}},
                            std::move(content));
    log::info(kLogTarget, "workflow '{}' ({}) injected as synthetic get_workflow playbook", workflow_name,
              id);
}

void inject_attached_chunks(HistoryView& history, const ReferenceContext& context,
                            const std::vector<Uuid>& ids) {
    const auto& load = reference_sources().load_chunks;
    if (!load) {
        log::warn(kLogTarget, "attach_context: chunk fetch failed: retrieval is not available; dropping");
        return;
    }
    auto chunks = load(context.main_pool, context.owner, ids);
    if (!chunks) {
        log::warn(kLogTarget, "attach_context: chunk fetch failed: {}; dropping",
                  error_display(chunks.error()));
        return;
    }
    if (chunks->empty()) return;
    for (auto& chunk : *chunks)
        if (chunk.content.size() > kMaxAttachedChunkBytes)
            chunk.content = std::string(text::truncate_utf8(chunk.content, kMaxAttachedChunkBytes));
    std::uint64_t tokens = 0;
    for (const auto& chunk : *chunks) tokens += static_cast<std::uint64_t>(std::max(chunk.token_count, 0));
    auto start_number = next_source_number(history);
    auto chunk_ids = nlohmann::json::array();
    for (const auto& id : ids) chunk_ids.push_back(id.to_string());
    auto listed = nlohmann::json::array();
    for (std::size_t position = 0; position < chunks->size(); ++position) {
        const auto& chunk = (*chunks)[position];
        listed.push_back(
            {{"chunk_id", chunk.chunk_id.to_string()},
             {"n", start_number + position},
             {"title", chunk.title},
             {"breadcrumbs", chunk.breadcrumbs ? nlohmann::json(*chunk.breadcrumbs) : nlohmann::json()},
             {"source_kind", chunk.source_kind},
             {"source_ref", chunk.source_ref},
             {"content", chunk.content}});
    }
    nlohmann::json input = {
        {"chunk_ids", std::move(chunk_ids)}, {"start_number", start_number}, {"chunks", listed}};
    push_synthetic_exchange(history, "attach_ctx_" + context.conversation_id.to_string(), "attach_context",
                            std::move(input), join_context_blocks(*chunks, start_number));
    log::info(kLogTarget, "attach_context: injected {} chunks (~{} tokens) into conversation {}",
              chunks->size(), tokens, context.conversation_id.to_string());
}

void inject_resolved_changes(HistoryView& history, const ReferenceContext& context,
                             const std::vector<Uuid>& ids) {
    const auto& resolve = reference_sources().resolved_changes_log;
    if (!resolve) {
        for (const auto& id : ids)
            log::warn(kLogTarget, "change_log: skipping change {}: file change review is not available",
                      id.to_string());
        return;
    }
    auto log_text = resolve(context.main_pool, context.owner, ids);
    if (!log_text || log_text->second == 0) return;
    push_synthetic_text(history, std::move(log_text->first));
    log::info(kLogTarget, "change_log: injected {} resolved change(s) into conversation {}", log_text->second,
              context.conversation_id.to_string());
}

void inject_resolved_commands(HistoryView& history, const ReferenceContext& context,
                              const std::vector<Uuid>& ids) {
    const auto& load = reference_sources().load_command_approval;
    std::vector<std::string> summaries;
    for (const auto& id : ids) {
        auto outcome = load ? load(context.main_pool, context.owner, id)
                            : Result<CommandApprovalOutcome>(std::unexpected(
                                  AppError::not_found("command approvals are not available")));
        if (!outcome) {
            log::warn(kLogTarget, "command_log: skipping approval {}: {}", id.to_string(),
                      error_display(outcome.error()));
            continue;
        }
        summaries.push_back(command_outcome_summary(*outcome));
    }
    if (summaries.empty()) return;
    push_synthetic_text(history, command_outcomes_text(summaries));
    log::info(kLogTarget, "command_log: injected {} resolved command(s) into conversation {}",
              summaries.size(), context.conversation_id.to_string());
}

}  // namespace

void push_synthetic_exchange(HistoryView& history, std::string id, std::string tool_name,
                             nlohmann::json input, std::string result, bool is_error) {
    Message call{Role::Assistant, {llm_core::ToolUseBlock{id, std::move(tool_name), std::move(input)}}};
    Message answer{Role::User,
                   {llm_core::ToolResultBlock{std::move(id), std::move(result),
                                              is_error ? std::optional(true) : std::nullopt, std::nullopt}}};
    history.push_block(std::move(call), 0u);
    history.push_block(std::move(answer), 0u);
}

void push_synthetic_text(HistoryView& history, std::string text) {
    history.push_block(Message::user_text(std::move(text)), 0u);
}

void inject_pinned_files(HistoryView& history, const std::vector<std::string>& paths,
                         const std::vector<std::filesystem::path>& read_roots) {
    if (paths.empty()) return;
    if (read_roots.empty()) {
        log::warn(kLogTarget, "pinned files requested but no allowed_fs_roots configured; dropping pins");
        return;
    }
    for (std::size_t index = 0; index < paths.size(); ++index)
        if (!paths[index].empty()) inject_one_pinned_file(history, index, paths[index], read_roots);
}

void inject_pinned_directories(HistoryView& history, const std::vector<std::string>& paths,
                               const std::vector<std::filesystem::path>& read_roots) {
    if (paths.empty()) return;
    if (read_roots.empty()) {
        log::warn(kLogTarget,
                  "pinned directories requested but no allowed_fs_roots configured; dropping pins");
        return;
    }
    for (std::size_t index = 0; index < paths.size(); ++index)
        if (!paths[index].empty()) inject_one_pinned_directory(history, index, paths[index], read_roots);
}

Result<std::string> list_directory_text(const std::filesystem::path& folder, std::size_t limit,
                                        bool include_hidden) {
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    if (error)
        return std::unexpected(
            AppError::internal(fmt::format("Cannot list {}: {}", display_path(folder), error.message())));
    std::vector<std::string> names;
    for (const auto& entry : iterator) {
        auto name = text::to_utf8_lossy(entry.path().filename().native());
        if (!include_hidden && name.starts_with('.')) continue;
        std::error_code kind_error;
        if (entry.is_directory(kind_error)) name += '/';
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    std::string out = "Directory: " + display_path(folder) + "\n";
    for (std::size_t index = 0; index < names.size() && index < limit; ++index) out += names[index] + "\n";
    if (names.size() > limit) out += fmt::format("... ({} more entries not shown)\n", names.size() - limit);
    return out;
}

void inject_invoked_symbols(HistoryView& history, const std::vector<models::InvokedSymbol>& symbols,
                            const std::vector<std::filesystem::path>& read_roots) {
    for (std::size_t index = 0; index < symbols.size(); ++index)
        inject_one_symbol(history, index, symbols[index], read_roots);
}

void inject_invoked_entity_type(HistoryView& history, const db::Pool& pool, UserId owner,
                                const Uuid& entity_type_id) {
    auto id = entity_type_id.to_string();
    auto type = services::entity_type_service::get_entity_type(pool, owner, EntityTypeId(entity_type_id));
    if (!type) {
        log::warn(kLogTarget, "invoked entity type {} lookup failed for user {}: {}; dropping", id,
                  owner.value.to_string(), error_display(type.error()));
        return;
    }
    nlohmann::json shown = {
        {"description", type->description ? nlohmann::json(*type->description) : nlohmann::json()},
        {"entity_type_id", type->entity_type_id.to_string()},
        {"field_definitions", type->field_definitions},
        {"name", type->name}};
    push_synthetic_exchange(history, "entity_inv_" + type->entity_type_id.to_string(), "get_entity_type",
                            {{"entity_type_id", id}}, pretty_or_empty_object(shown));
    log::info(kLogTarget, "entity type '{}' ({}) injected as synthetic get_entity_type", type->name, id);
}

void inject_invoked_row(HistoryView& history, const db::Pool& pool, UserId owner, const Uuid& row_id) {
    auto id = row_id.to_string();
    auto row = services::entity_row_service::get_row(pool, owner, RowId(row_id));
    if (!row) {
        log::warn(kLogTarget, "invoked row {} lookup failed for user {}: {}; dropping", id,
                  owner.value.to_string(), error_display(row.error()));
        return;
    }
    // The record's own JSON gives the timestamps their RFC 3339 form; the
    // owner and the search document are not the model's business.
    auto written = nlohmann::json::parse(record::write(*row), nullptr, false);
    nlohmann::json shown = nlohmann::json::object();
    for (const char* key :
         {"row_id", "entity_type_id", "data", "field_metadata", "source", "created_at", "updated_at"})
        if (written.is_object() && written.contains(key)) shown[key] = written[key];
    push_synthetic_exchange(history, "row_inv_" + id, "get_row", {{"row_id", id}},
                            pretty_or_empty_object(shown));
    log::info(kLogTarget, "row {} (entity type {}) injected as synthetic get_row", id,
              row->entity_type_id.to_string());
}

void inject_invoked_file_template(HistoryView& history, const db::Pool& pool, UserId owner,
                                  const Uuid& template_id) {
    auto id = template_id.to_string();
    auto loaded = [&]() -> Result<nlohmann::json> {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->query_opt(
            "SELECT template_id, name, description, body, file_extension FROM file_templates "
            "WHERE template_id = $1 AND user_id = $2",
            template_id, owner.value));
        if (!row) return std::unexpected(AppError::not_found("not found"));
        auto optional_text = [](std::optional<std::string> value) {
            return value ? nlohmann::json(*value) : nlohmann::json();
        };
        return nlohmann::json{{"body", TRY(row->text("body"))},
                              {"description", optional_text(TRY(row->opt_text("description")))},
                              {"file_extension", optional_text(TRY(row->opt_text("file_extension")))},
                              {"name", TRY(row->text("name"))},
                              {"template_id", id}};
    }();
    if (!loaded) {
        log::warn(kLogTarget, "invoked file template {} lookup failed for user {}: {}; dropping", id,
                  owner.value.to_string(), error_display(loaded.error()));
        return;
    }
    auto name = (*loaded)["name"].get<std::string>();
    push_synthetic_exchange(history, "file_template_inv_" + id, "get_file_template", {{"template_id", id}},
                            pretty_or_empty_object(*loaded));
    log::info(kLogTarget, "file template '{}' ({}) injected as synthetic get_file_template", name, id);
}

std::string join_context_blocks(const std::vector<ChunkHit>& chunks, std::uint64_t start_number) {
    std::uint64_t tokens = 0;
    for (const auto& chunk : chunks) tokens += static_cast<std::uint64_t>(std::max(chunk.token_count, 0));
    auto out = fmt::format(
        "Context attached: {} chunk{} · ~{} tokens.\n\nREMINDER: Each source below has a `Source [N]:` "
        "header. "
        "Every sentence in your final response that uses information from a source MUST end with the "
        "corresponding `[N]` marker (e.g. `Iterate in small loops [1].`). Multi-source on one span: "
        "`[1][3]`. Do "
        "not paraphrase a source without citing it — the user clicks markers to verify and navigate to the "
        "underlying file or entity row.",
        chunks.size(), chunks.size() == 1 ? "" : "s", tokens);
    for (std::size_t position = 0; position < chunks.size(); ++position) {
        const auto& chunk = chunks[position];
        out += fmt::format("\n\n---\n\nSource [{}]: {}", start_number + position, chunk.title);
        if (chunk.breadcrumbs && !chunk.breadcrumbs->empty())
            out += " → " + fmt::format("{}", fmt::join(*chunk.breadcrumbs, " › "));
        out += "\n" + chunk.content;
    }
    return out;
}

std::uint64_t next_source_number(const HistoryView& history) {
    std::uint64_t attached = 0;
    for (const auto& message : history.messages)
        for (const auto& block : message.content)
            if (const auto* call = block.get_if<llm_core::ToolUseBlock>();
                call && call->name == "attach_context" && call->input.is_object()) {
                auto found = call->input.find("chunk_ids");
                if (found != call->input.end() && found->is_array()) attached += found->size();
            }
    return attached + 1;
}

std::string command_outcome_summary(const CommandApprovalOutcome& outcome) {
    auto out = "$ " + outcome.command + "\nstatus: " + outcome.status;
    const auto& result = outcome.execution_result;
    bool is_object = result && result->is_object();
    if (is_object) {
        auto exit_code = result->find("exit_code");
        if (exit_code != result->end() && exit_code->is_number_integer()) {
            if (exit_code->is_number_unsigned()) {
                auto value = exit_code->get<std::uint64_t>();
                if (value <= static_cast<std::uint64_t>(INT64_MAX))
                    out += fmt::format("; exit code: {}", value);
            } else {
                out += fmt::format("; exit code: {}", exit_code->get<std::int64_t>());
            }
        }
    }
    if (outcome.execution_error) out += "\nerror: " + *outcome.execution_error;
    for (const char* stream : {"stdout", "stderr"}) {
        if (!is_object) break;
        auto found = result->find(stream);
        if (found == result->end() || !found->is_string()) continue;
        const auto& text = found->get_ref<const std::string&>();
        bool has_content =
            std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
        if (has_content) out += fmt::format("\n--- {} ---\n{}", stream, text);
    }
    return out;
}

std::string command_outcomes_text(const std::vector<std::string>& summaries) {
    return fmt::format("{}\n\n{}", kCommandOutcomesHeader, fmt::join(summaries, "\n\n"));
}

ReferenceSources& reference_sources() {
    static ReferenceSources sources;
    return sources;
}

void inject_message_references(HistoryView& history, const models::SendMessageRequest& request,
                               const ReferenceContext& context) {
    inject_pinned_files(history, request.pinned_file_paths, context.read_roots);
    inject_pinned_directories(history, request.pinned_directory_paths, context.read_roots);
    if (request.invoked_skill_name) inject_invoked_skill(history, context, *request.invoked_skill_name);
    if (request.invoked_protocol_name)
        inject_invoked_protocol(history, context, *request.invoked_protocol_name);
    if (request.invoked_row_id)
        inject_invoked_row(history, context.request_pool, context.owner, *request.invoked_row_id);
    else if (request.invoked_entity_type_id)
        inject_invoked_entity_type(history, context.request_pool, context.owner,
                                   *request.invoked_entity_type_id);
    if (request.invoked_file_template_id)
        inject_invoked_file_template(history, context.request_pool, context.owner,
                                     *request.invoked_file_template_id);
    if (request.invoked_workflow_id) inject_invoked_workflow(history, context, *request.invoked_workflow_id);
    inject_invoked_symbols(history, request.invoked_symbols, context.read_roots);
    if (!request.attached_chunks.empty()) inject_attached_chunks(history, context, request.attached_chunks);
    if (!request.resolved_change_ids.empty())
        inject_resolved_changes(history, context, request.resolved_change_ids);
    if (!request.resolved_command_ids.empty())
        inject_resolved_commands(history, context, request.resolved_command_ids);
}

}  // namespace orvel_backend::routes::agent
