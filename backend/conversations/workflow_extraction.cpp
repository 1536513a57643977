#include "conversations/workflow_extraction.hpp"

#include <cctype>

namespace orvel_backend::routes::agent {
namespace {

constexpr std::string_view kFromContext = "${input_row.from_context}";
// Row values shorter than this are too common ("yes", "2024") to stand for
// the row.
constexpr std::size_t kMinRowValueBytes = 8;

// The row field whose value is exactly `value`: the longest name, the first
// in name order among equals.
std::optional<std::string> matching_field(const nlohmann::json& row_data, const std::string& value) {
    std::optional<std::string> best;
    // nlohmann::json keeps object members in ascending name order.
    for (const auto& [name, field] : row_data.items())
        if (field.is_string() && field.get_ref<const std::string&>() == value &&
            (!best || name.size() > best->size()))
            best = name;
    return best;
}

nlohmann::json rewritten_input(const std::string& tool, nlohmann::json input,
                               const std::optional<Uuid>& row_id, const std::optional<Uuid>& entity_type_id,
                               const std::optional<nlohmann::json>& row_data) {
    bool has_row_fields = row_data && row_data->is_object();
    for (auto& [name, value] : input.items()) {
        if (!value.is_string()) continue;
        const auto& text = value.get_ref<const std::string&>();
        auto as_uuid = Uuid::parse(text);
        if (as_uuid && row_id && *as_uuid == *row_id) {
            value = "${input_row.id}";
        } else if (as_uuid && entity_type_id && *as_uuid == *entity_type_id) {
            value = "${input_row.entity_type_id}";
        } else if (has_row_fields && text.size() >= kMinRowValueBytes) {
            if (auto field = matching_field(*row_data, text)) value = "${input_row." + *field + "}";
        }
    }
    // The row's own values differ from run to run: the model fills them anew.
    if ((tool == "create_row" || tool == "update_row") && input.contains("data"))
        input["data"] = nlohmann::json::object();
    if (tool == "youtube_transcript_fetcher" && input.contains("video")) input["video"] = kFromContext;
    for (auto& [name, value] : input.items())
        if (value.is_string() && looks_like_local_path(value.get_ref<const std::string&>()))
            value = kFromContext;
    return input;
}

std::string user_prompt(const models::AgentStep& step) {
    auto text = step.content.value_or("");
    std::string mentions;
    auto mention = [&](std::string item) {
        if (!mentions.empty()) mentions += ' ';
        mentions += "@file" + item;
    };
    const auto& pinned = step.pinned_references;
    if (pinned && pinned->is_object()) {
        if (auto folders = pinned->find("directory_paths"); folders != pinned->end() && folders->is_array())
            for (const auto& folder : *folders) {
                if (!folder.is_string() || folder.get_ref<const std::string&>().empty()) continue;
                auto path = folder.get<std::string>();
                while (!path.empty() && path.back() == '/') path.pop_back();
                mention(path + "/");
            }
        if (auto files = pinned->find("file_paths"); files != pinned->end() && files->is_array())
            for (const auto& file : *files)
                if (file.is_string() && !file.get_ref<const std::string&>().empty())
                    mention(file.get<std::string>());
    }
    if (mentions.empty()) return text;
    if (text.empty()) return mentions;
    return text + "\n\n" + mentions;
}

}  // namespace

bool looks_like_local_path(std::string_view value) {
    if (value.starts_with("${") || value.size() < 4 || value.find("://") != std::string_view::npos)
        return false;
    if (value.starts_with("~/")) return true;
    if (value.front() != '/') return false;
    auto next = static_cast<unsigned char>(value[1]);
    return (next < 0x80 && std::isalnum(next)) || next == '.' || next == '_';
}

std::vector<ExtractedWorkflowStep> extract_workflow_steps(const std::vector<models::AgentStep>& steps,
                                                          const std::optional<Uuid>& row_id,
                                                          const std::optional<Uuid>& entity_type_id,
                                                          const std::optional<nlohmann::json>& row_data) {
    std::vector<ExtractedWorkflowStep> extracted;
    std::int32_t next_order = 1;
    for (const auto& step : steps) {
        if (step.step_type == "tool_call") {
            if (step.tool_name == "read_tool_result") continue;
            ExtractedWorkflowStep out{
                .step_order = next_order++, .step_type = "tool_call", .tool_name = step.tool_name};
            if (step.tool_name && step.tool_input && step.tool_input->is_object())
                out.tool_input =
                    rewritten_input(*step.tool_name, *step.tool_input, row_id, entity_type_id, row_data);
            extracted.push_back(std::move(out));
        } else if (step.step_type == "user_message") {
            auto prompt = user_prompt(step);
            if (prompt.empty()) continue;
            extracted.push_back(
                {.step_order = next_order++, .step_type = "user_prompt", .content = std::move(prompt)});
        }
    }
    return extracted;
}

}  // namespace orvel_backend::routes::agent
