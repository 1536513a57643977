#include "conversations/conversation_title.hpp"

#include "core/text.hpp"

namespace orvel_backend::routes::agent {

std::string derive_conversation_title(std::string_view message) {
    std::string_view line = text::trim(message);
    if (auto newline = line.find('\n'); newline != std::string_view::npos) {
        line = line.substr(0, newline);
        // Blanks before the line break would otherwise end the title.
        line = text::trim(line);
    }
    if (line.size() <= kTitleMaxBytes) return std::string(line);
    std::string_view piece = text::truncate_utf8(line, kTitleMaxBytes);
    if (auto space = piece.rfind(' '); space != std::string_view::npos) piece = piece.substr(0, space);
    return std::string(piece) + "...";
}

std::optional<nlohmann::json> build_pinned_references(const models::SendMessageRequest& message) {
    nlohmann::json references = nlohmann::json::object();
    if (!message.pinned_file_paths.empty()) references["file_paths"] = message.pinned_file_paths;
    if (!message.pinned_directory_paths.empty())
        references["directory_paths"] = message.pinned_directory_paths;
    auto put_id = [&](const char* key, const std::optional<Uuid>& id) {
        if (id) references[key] = id->to_string();
    };
    put_id("invoked_row_id", message.invoked_row_id);
    put_id("invoked_entity_type_id", message.invoked_entity_type_id);
    put_id("invoked_file_template_id", message.invoked_file_template_id);
    put_id("invoked_workflow_id", message.invoked_workflow_id);
    if (!message.invoked_symbols.empty()) {
        auto& symbols = references["invoked_symbols"] = nlohmann::json::array();
        for (const auto& symbol : message.invoked_symbols)
            symbols.push_back({{"file_path", symbol.file_path}, {"name", symbol.name}});
    }
    if (message.invoked_skill_name) references["invoked_skill_name"] = *message.invoked_skill_name;
    if (message.invoked_protocol_name) references["invoked_protocol_name"] = *message.invoked_protocol_name;
    if (references.empty()) return std::nullopt;
    return references;
}

}  // namespace orvel_backend::routes::agent
