#include "agent/project_context_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/text.hpp"
#include "llm/morvex_project.hpp"
#include "llm/project_config_trust.hpp"

namespace orvel_backend::agent::project_context_blocks {

namespace {

namespace stdfs = std::filesystem;

bool lies_within(const stdfs::path& path, const stdfs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::mutex source_mutex;
std::shared_ptr<const WorkingDocumentSource> installed_source;

// The `.morvex` folder of the root, created when missing, as long as it
// lies inside the root; none otherwise.
std::optional<stdfs::path> project_folder_inside(const stdfs::path& root) {
    std::error_code error;
    auto real_root = stdfs::canonical(root, error);
    if (error) return std::nullopt;
    auto folder = real_root / ".morvex";
    if (!stdfs::exists(stdfs::symlink_status(folder, error))) {
        stdfs::create_directories(folder, error);
        if (error) return std::nullopt;
    }
    auto real_folder = stdfs::canonical(folder, error);
    if (error || !lies_within(real_folder, real_root)) return std::nullopt;
    return real_folder;
}

void seed_template(const stdfs::path& root) {
    auto folder = project_folder_inside(root);
    if (!folder) return;
    auto file = *folder / "working_doc.json";
    std::error_code error;
    // Only a name that is truly free is written: not even a dangling link is written through.
    if (stdfs::symlink_status(file, error).type() != stdfs::file_type::not_found) return;
    std::ofstream(file, std::ios::binary) << template_file_text(default_coding_workflow());
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

prompt::WorkingDocTemplate default_coding_workflow() {
    return {
        "Default coding workflow",
        "Standard task planning and execution tracking.",
        {{"\U0001F3AF", "Task", "text", "What am I doing? Why? What's the success criteria?",
          "Port the orders route module from the old web framework to the new one; done when every route "
          "answers as before."},
         {"\U0001F3D7\uFE0F", "Architecture", "text",
          "Which systems/files are affected? What's the blast radius?",
          "src/routes/orders.py and src/app.py; nothing outside the orders routes."},
         {"\U0001F4CB", "Plan", "list", "Ordered steps. Mark dependencies: '1. Refactor X (blocks step 3)'",
          "1. Port route handlers (dep for 2)"},
         {"\u2705", "Checkpoints", "checklist", "What has been verified? Set done=true when confirmed.",
          "The service builds with the new framework."},
         {"\U0001F4DD", "Log", "log", "What was tried, what worked, errors encountered.",
          "Compile error: the request type moved to another module; fixed the import."}}};
}

std::string template_file_text(const prompt::WorkingDocTemplate& doc_template) {
    nlohmann::ordered_json out;
    out["name"] = doc_template.name;
    out["description"] = doc_template.description;
    out["sections"] = nlohmann::ordered_json::array();
    for (const auto& section : doc_template.sections) {
        nlohmann::ordered_json entry;
        entry["icon"] = section.icon;
        entry["title"] = section.title;
        entry["type"] = section.type;
        entry["hint"] = section.hint;
        entry["placeholder"] = section.placeholder;
        out["sections"].push_back(std::move(entry));
    }
    return out.dump(2);
}

Result<prompt::WorkingDocTemplate> parse_template(std::string_view text) {
    auto invalid = [](std::string_view why) {
        return std::unexpected(AppError::internal(fmt::format("Invalid template: {}", why)));
    };
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return invalid("not one JSON value");
    if (!value.is_object()) return invalid("expected an object");
    prompt::WorkingDocTemplate doc_template;
    auto name = string_member(value, "name");
    auto description = string_member(value, "description");
    auto sections = value.find("sections");
    if (!name) return invalid("missing field `name`");
    if (!description) return invalid("missing field `description`");
    if (sections == value.end() || !sections->is_array()) return invalid("missing field `sections`");
    doc_template.name = *name;
    doc_template.description = *description;
    for (const auto& entry : *sections) {
        if (!entry.is_object()) return invalid("a section is not an object");
        prompt::DocSection section;
        for (auto [key, member] : {std::pair{"icon", &section.icon}, std::pair{"title", &section.title},
                                   std::pair{"type", &section.type}, std::pair{"hint", &section.hint},
                                   std::pair{"placeholder", &section.placeholder}}) {
            auto text_value = string_member(entry, key);
            if (!text_value) return invalid(fmt::format("missing field `{}`", key));
            *member = std::move(*text_value);
        }
        doc_template.sections.push_back(std::move(section));
    }
    return doc_template;
}

std::optional<agentic_loop::ContextPair> working_doc_template_block(const stdfs::path& root) {
    std::error_code error;
    if (!stdfs::exists(root, error)) return std::nullopt;
    seed_template(root);
    auto file = read_project_file(root, "working_doc.json");
    auto doc_template = file && !file->is_cut ? parse_template(file->text)
                                              : Result<prompt::WorkingDocTemplate>(default_coding_workflow());
    if (!doc_template) return std::nullopt;
    return agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kTemplateIdPrefix),
                                           std::string(kTemplateToolName), nlohmann::json::object(),
                                           prompt::working_documents_section(*doc_template), false);
}

void provide_working_document_source(WorkingDocumentSource source) {
    std::lock_guard lock(source_mutex);
    installed_source = source ? std::make_shared<const WorkingDocumentSource>(std::move(source)) : nullptr;
}

std::optional<agentic_loop::ContextPair> session_working_document_block(const Uuid& session_id) {
    std::shared_ptr<const WorkingDocumentSource> source;
    {
        std::lock_guard lock(source_mutex);
        source = installed_source;
    }
    if (!source) return std::nullopt;
    auto stored = (*source)(session_id);
    if (!stored || !*stored) return std::nullopt;
    auto document = working_document::read_working_document(**stored);
    if (!document) return std::nullopt;
    return working_document_block(*document);
}

std::optional<ProjectFile> read_project_file(const stdfs::path& root, std::string_view name,
                                             std::size_t cap) {
    std::error_code error;
    auto real_root = stdfs::canonical(root, error);
    if (error) return std::nullopt;
    // Resolving every link first means a link anywhere on the way (the
    // .morvex folder or the file) is judged by where it really leads.
    auto real_file = stdfs::canonical(real_root / ".morvex" / name, error);
    if (error || !lies_within(real_file, real_root) || !stdfs::is_regular_file(real_file, error))
        return std::nullopt;

    std::ifstream in(real_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(cap + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));

    ProjectFile file;
    file.is_cut = bytes.size() > cap;
    // Cut with the byte after the cap still in view, so a character that
    // straddles the cap is seen as split and left out whole.
    if (file.is_cut) bytes = std::string(text::truncate_utf8(bytes, cap));
    if (!text::is_valid_utf8(bytes)) return std::nullopt;
    file.text = std::move(bytes);
    return file;
}

std::optional<agentic_loop::ContextPair> agent_instructions_block(const stdfs::path& root) {
    auto file = read_project_file(root, "AGENT.md");
    if (!file || is_blank(file->text)) return std::nullopt;
    auto text = std::move(file->text);
    if (file->is_cut)
        text +=
            fmt::format("\n\n[AGENT.md is longer than {} bytes; the rest was left out.]\n", kProjectFileCap);
    return agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kInstructionsIdPrefix),
                                           std::string(kInstructionsToolName), nlohmann::json::object(),
                                           std::move(text), false);
}

std::optional<agentic_loop::ContextPair> working_document_block(
    const working_document::WorkingDocument& document) {
    auto text = working_document::render_markdown(document);
    if (text.empty()) return std::nullopt;
    return agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kWorkingDocIdPrefix),
                                           std::string(kWorkingDocToolName), nlohmann::json::object(),
                                           std::move(text), false);
}

std::optional<agentic_loop::ContextPair> project_config_block(const db::Pool& pool, UserId user,
                                                              const stdfs::path& root) {
    // Checked through the guarded reader first: the trust lookup reads the
    // file again, but only once it is known to be inside the root and small.
    auto file = read_project_file(root, "project.json");
    if (!file || file->is_cut) return std::nullopt;
    auto config = services::project_config_trust::config_for_agent(pool, user, root.string());
    if (!config || !*config) return std::nullopt;
    auto text = services::morvex_project::project_config_prompt_block(**config);
    if (text.empty()) return std::nullopt;
    return agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kConfigIdPrefix),
                                           std::string(kConfigToolName), nlohmann::json::object(),
                                           std::move(text), false);
}

void inject_project_file_blocks(const db::Pool& pool, UserId user, std::span<const std::string> allowed_roots,
                                context_assembly::AssembledContext& context) {
    if (allowed_roots.empty()) return;
    stdfs::path root(allowed_roots.front());
    if (auto pair = project_config_block(pool, user, root))
        agentic_loop::insert_context_pair(context, std::move(*pair));
    if (auto pair = agent_instructions_block(root))
        agentic_loop::insert_context_pair(context, std::move(*pair));
}

}  // namespace orvel_backend::agent::project_context_blocks
