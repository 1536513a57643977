// The sections built from the user's data and picks: the entity-type
// catalogue, the focused rows, the selected locations and the working
// document. The guidance texts live in prompt_guidance.cpp.

#include "agent/prompt_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::agent::prompt {
namespace {

namespace entity_type_service = services::entity_type_service;
namespace entity_row_service = services::entity_row_service;

// Names are stored without a length limit; a longer one is cut like a
// description so that one type cannot fill the catalogue.
constexpr std::size_t kTypeNameChars = 200;

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
    return std::ranges::find(ids, id) != ids.end();
}

// The first `limit` Unicode scalar values of well-formed UTF-8 `text` and an
// ellipsis, or the text itself when it is not longer.
std::string cut_characters(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) continue;
        if (characters == limit) return std::string(text.substr(0, index)) + "…";
        ++characters;
    }
    return std::string(text);
}

std::size_t field_count(const nlohmann::json& field_definitions) {
    if (!field_definitions.is_array()) return 0;
    return static_cast<std::size_t>(std::ranges::count_if(field_definitions, [](const nlohmann::json& field) {
        if (!field.is_object()) return true;
        auto flag = field.find("default_column");
        return flag == field.end() || *flag != nlohmann::json(true);
    }));
}

void log_schemas_built(std::size_t type_count, std::vector<std::pair<std::string, std::size_t>> sizes) {
    if (!log::enabled(log::Level::Info, kTokensLogTarget)) return;
    std::ranges::stable_sort(sizes,
                             [](const auto& left, const auto& right) { return left.second > right.second; });
    if (sizes.size() > 10) sizes.resize(10);
    std::vector<std::string> pairs;
    for (const auto& [name, bytes] : sizes)
        pairs.push_back(fmt::format("({}, {})", text::debug_quote(name), bytes));
    log::emit(log::Level::Info, kTokensLogTarget, "entity schemas section built",
              {log::display_field("type_count", std::to_string(type_count)),
               log::display_field("top_types", fmt::format("[{}]", fmt::join(pairs, ", ")))});
}

std::string schemas_heading(const ToolNames& tool_names) {
    std::string text =
        "## Available Data Schemas\n\n"
        "These are the entity types (data tables) you can work with. Each line shows:\n"
        "`### <name> (<uuid>) — <row_count> rows, <field_count> fields`.\n\n";
    if (tool_names.contains("get_entity_type"))
        text +=
            "**The field definitions are NOT inlined here to save context.** Before you write to a type or "
            "need "
            "to reason about its fields, call `get_entity_type` with the UUID — it returns the full field "
            "list "
            "with types, required flags, validation rules, options, and hints. ";
    else
        text +=
            "**The field definitions are NOT inlined here to save context.** Field metadata is not available "
            "through your current tool set; work from the names and counts below and ask the user when "
            "fields "
            "matter. ";
    std::vector<std::string_view> readers;
    for (std::string_view name : {"query_rows", "fulltext_search", "search_rows"})
        if (tool_names.contains(std::string(name))) readers.push_back(name);
    if (readers.empty()) return text + "\n\n";
    return text + fmt::format(
                      "For reading, prefer {} which will tell you about relevant fields implicitly in "
                      "their results.\n\n",
                      fmt::join(backtick_names(readers), " / "));
}

void append_type_block(std::string& text, const models::EntityType& type, bool is_write_target) {
    text += fmt::format("### {} (`{}`) — {} rows, {} fields\n", cut_characters(type.name, kTypeNameChars),
                        type.entity_type_id.to_string(), type.row_count, field_count(type.field_definitions));
    if (type.description) {
        auto description = text::trim(*type.description);
        if (!description.empty()) text += cut_characters(description, kDescriptionChars) + "\n";
    }
    if (is_write_target) text += "**Write target** — you can create/update rows here.\n";
    text += "\n";
}

// Pretty JSON with sorted keys, or "{}" when the value cannot be written
// (text that is not UTF-8). One value past the cap is cut on a character
// boundary, with a note saying so after the fence.
struct PrettyJson {
    std::string text;
    std::optional<std::size_t> full_size;  // set when cut
};

PrettyJson pretty_json(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return {"{}", std::nullopt};
    }
    if (text.size() <= kFocusedValueCap) return {std::move(text), std::nullopt};
    auto size = text.size();
    text.resize(text::truncate_utf8(text, kFocusedValueCap).size());
    text += "\n…";
    return {std::move(text), size};
}

void append_fenced_json(std::string& text, const nlohmann::json& value) {
    auto json = pretty_json(value);
    text += "```json\n";
    text += json.text;
    text += "\n```\n";
    if (json.full_size)
        text += fmt::format(
            "_Cut at {} of {} bytes (system-prompt size limit); read the row with your row tools to see the "
            "rest._\n",
            kFocusedValueCap, *json.full_size);
}

bool has_field_metadata(const nlohmann::json& field_metadata) {
    return !(field_metadata.is_null() || (field_metadata.is_object() && field_metadata.empty()));
}

}  // namespace

Result<std::string> build_entity_schemas_section(const db::Pool& pool, UserId user,
                                                 const std::vector<Uuid>& input_entity_type_ids,
                                                 const std::vector<Uuid>& output_entity_type_ids,
                                                 const ToolNames& tool_names) {
    auto types = TRY(entity_type_service::list_entity_types_with_counts(pool, user));
    bool is_scoped = !input_entity_type_ids.empty() || !output_entity_type_ids.empty();
    std::erase_if(types, [&](const models::EntityType& type) {
        return is_scoped && !contains(input_entity_type_ids, type.entity_type_id) &&
               !contains(output_entity_type_ids, type.entity_type_id);
    });
    if (types.empty()) return std::string();

    auto text = schemas_heading(tool_names);
    std::vector<std::pair<std::string, std::size_t>> sizes;
    for (const auto& type : types) {
        // Checked between blocks, as for the focused rows: a user with
        // hundreds of types still gets a prompt of bounded size.
        if (text.size() > kSchemasSectionBudget) break;
        auto before = text.size();
        append_type_block(text, type, contains(output_entity_type_ids, type.entity_type_id));
        sizes.emplace_back(cut_characters(type.name, kTypeNameChars), text.size() - before);
    }
    if (sizes.size() < types.size())
        text += fmt::format(
            "_Showing {} of {} entity types (system-prompt size limit reached); the others exist but are not "
            "listed here._\n\n",
            sizes.size(), types.size());
    log_schemas_built(types.size(), std::move(sizes));
    return text;
}

std::string focused_data_section(const db::Pool& pool, UserId user, const std::vector<Uuid>& row_ids) {
    auto total = row_ids.size();
    std::string text = "## Focused Data\n\n";
    if (total == 1)
        text +=
            "The user is looking at the following specific data. Use this context to answer their "
            "questions:\n\n";
    else
        text += fmt::format(
            "The user is looking at a set of {} rows (e.g. the result of a filter). Use this context to "
            "answer "
            "their questions:\n\n",
            total);

    std::size_t shown = 0;
    std::map<std::string, std::string> type_names;  // by type id text; "Unknown" when the read failed
    for (const auto& id : row_ids) {
        if (text.size() > kFocusedDataBudget) break;
        ++shown;
        auto row = entity_row_service::get_row(pool, user, RowId(id));
        if (!row) {
            text += fmt::format("Row `{}`: not found or not accessible.\n\n", id.to_string());
            continue;
        }
        auto type_key = row->entity_type_id.to_string();
        auto name = type_names.find(type_key);
        if (name == type_names.end()) {
            auto type = entity_type_service::get_entity_type(pool, user, EntityTypeId(row->entity_type_id));
            name = type_names.emplace(type_key, type ? type->name : std::string("Unknown")).first;
        }
        text += fmt::format("### {} (row `{}`)\n", name->second, row->row_id.to_string());
        append_fenced_json(text, row->data);
        if (has_field_metadata(row->field_metadata)) {
            text += "Field metadata:\n";
            append_fenced_json(text, row->field_metadata);
        }
        text += "\n";
    }
    if (shown < total)
        text += fmt::format(
            "_Showing {} of {} rows (system-prompt size limit reached). The remaining rows are in scope — "
            "use "
            "query_rows to fetch them._\n",
            shown, total);
    return text;
}

std::optional<std::string> selected_locations_section(const PromptScope& scope) {
    if (scope.input_files.empty() && scope.input_folders.empty()) return std::nullopt;
    auto files = scope.input_files;
    auto folders = scope.input_folders;
    std::ranges::sort(files);
    std::ranges::sort(folders);
    nlohmann::ordered_json picks;
    picks["files"] = files;
    picks["folders"] = folders;
    picks["mode"] = scope.scope_to_paths ? "scoped" : "hint";
    std::string_view mode_sentence = scope.scope_to_paths
                                         ? "Your filesystem tools (read_file, list_directory, grep, "
                                           "write_file, edit_file) are restricted to "
                                           "these paths only — exact match for files, recursive for folders. "
                                           "Calls outside this set will be "
                                           "rejected."
                                         : "These are starting points the user picked. You may read "
                                           "elsewhere in the user's Read Allowlist if "
                                           "relevant — the picks are advisory, not a fence.";
    return fmt::format(
        "## User-Selected Paths\n\nThe user picked these paths as starting context for this conversation:\n\n"
        "```json\n{}\n```\n\n{}",
        picks.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), mode_sentence);
}

std::string working_documents_section(const WorkingDocTemplate& doc_template) {
    std::string text = "## Working Document\n\n";
    text += doc_template.description;
    text += "\n\nMaintain a working document using `update_working_doc` with these sections:\n\n";
    for (const auto& section : doc_template.sections)
        text += fmt::format("{} **{}** — {}\n   _Example: {}_\n\n", section.icon, section.title, section.hint,
                            section.placeholder);
    text +=
        "The document is shown to you at the start of each turn. Update it as your understanding evolves. "
        "Before "
        "editing, clarify task + architecture. During editing, log decisions and errors. After editing, mark "
        "checkpoints.\n\n";
    // The template can come from a project file of any size.
    if (text.size() > kWorkingDocSectionCap) {
        text.resize(text::truncate_utf8(text, kWorkingDocSectionCap).size());
        text += fmt::format("\n\n_(working document template cut at {} bytes)_\n\n", kWorkingDocSectionCap);
    }
    return text;
}

}  // namespace orvel_backend::agent::prompt
