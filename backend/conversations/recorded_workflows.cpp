#include "conversations/recorded_workflows.hpp"

#include <fmt/format.h>

#include "agent/session_row_reading.hpp"
#include "db/pool.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::services::agent_workflow_service {
namespace {

namespace rows = orvel_backend::agent::row_reading;

std::string workflow_columns() {
    return fmt::format(
        "workflow_id, user_id, name, description, input_entity_type_id, output_entity_type_id, "
        "source_session_id, steps, require_approval, status, {}, {}",
        rows::time_column("created_at"), rows::time_column("updated_at"));
}

Result<AgentWorkflow> workflow_from_row(const db::Row& row) {
    AgentWorkflow workflow;
    workflow.workflow_id = TRY(row.uuid("workflow_id"));
    workflow.user_id = TRY(row.uuid("user_id"));
    workflow.name = TRY(row.text("name"));
    workflow.description = TRY(row.opt_text("description"));
    workflow.input_entity_type_id = TRY(row.opt_uuid("input_entity_type_id"));
    workflow.output_entity_type_id = TRY(row.opt_uuid("output_entity_type_id"));
    workflow.source_session_id = TRY(row.opt_uuid("source_session_id"));
    workflow.steps = TRY(row.json("steps"));
    workflow.require_approval = TRY(row.boolean("require_approval"));
    workflow.status = TRY(row.text("status"));
    workflow.created_at = TRY(rows::time(row, "created_at"));
    workflow.updated_at = TRY(rows::time(row, "updated_at"));
    return workflow;
}

Result<std::optional<AgentWorkflow>> optional_workflow(const std::optional<db::Row>& row) {
    if (!row) return std::optional<AgentWorkflow>();
    return std::optional<AgentWorkflow>(TRY(workflow_from_row(*row)));
}

}  // namespace

Result<std::vector<AgentWorkflow>> list_active_workflows(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result =
        TRY(connection->execute(fmt::format("SELECT {} FROM agent_workflows WHERE user_id = $1 AND status = "
                                            "'active' ORDER BY updated_at DESC",
                                            workflow_columns()),
                                user.value));
    std::vector<AgentWorkflow> workflows;
    for (const auto& row : result.rows()) workflows.push_back(TRY(workflow_from_row(row)));
    return workflows;
}

Result<std::optional<AgentWorkflow>> get_agent_workflow(const db::Pool& pool, const Uuid& workflow_id,
                                                        UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM agent_workflows WHERE workflow_id = $1 AND user_id = $2",
                    workflow_columns()),
        workflow_id, user.value));
    return optional_workflow(row);
}

Result<std::optional<AgentWorkflow>> update_agent_workflow(const db::Pool& pool, const Uuid& workflow_id,
                                                           UserId user,
                                                           const models::UpdateWorkflowRequest& change) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "UPDATE agent_workflows SET name = COALESCE($3, name), description = COALESCE($4, description), "
            "steps = COALESCE($5::jsonb, steps), updated_at = now() "
            "WHERE workflow_id = $1 AND user_id = $2 RETURNING {}",
            workflow_columns()),
        workflow_id, user.value, change.name, change.description, change.steps));
    return optional_workflow(row);
}

Result<void> archive_agent_workflow(const db::Pool& pool, const Uuid& workflow_id, UserId user) {
    auto connection = TRY(pool.acquire());
    TRY(
        connection->execute("UPDATE agent_workflows SET status = 'archived', updated_at = now() "
                            "WHERE workflow_id = $1 AND user_id = $2",
                            workflow_id, user.value));
    return {};
}

Result<std::optional<models::PromotedWorkflow>> promote_agent_workflow(const db::Pool& pool,
                                                                       const Uuid& workflow_id, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("INSERT INTO workflows (user_id, name, description, derived_from_session_id) "
                    "SELECT user_id, name, description, source_session_id FROM agent_workflows "
                    "WHERE workflow_id = $1 AND user_id = $2 "
                    "RETURNING workflow_id, user_id, name, description, derived_from_session_id, {}, {}",
                    rows::time_column("created_at"), rows::time_column("updated_at")),
        workflow_id, user.value));
    if (!row) return std::optional<models::PromotedWorkflow>();
    models::PromotedWorkflow chain;
    chain.workflow_id = TRY(row->uuid("workflow_id"));
    chain.user_id = TRY(row->uuid("user_id"));
    chain.name = TRY(row->text("name"));
    chain.description = TRY(row->opt_text("description"));
    chain.derived_from_session_id = TRY(row->opt_uuid("derived_from_session_id"));
    chain.created_at = TRY(rows::time(*row, "created_at"));
    chain.updated_at = TRY(rows::time(*row, "updated_at"));
    return std::optional(std::move(chain));
}

}  // namespace orvel_backend::services::agent_workflow_service

namespace orvel_backend::routes::agent {
namespace {

std::uint64_t step_number(const nlohmann::json& step) {
    auto found = step.find("step_order");
    if (found == step.end()) return 0;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    return 0;
}

std::string step_text(const nlohmann::json& step) {
    if (!step.is_object()) return {};
    auto type = step.find("step_type");
    if (type == step.end() || !type->is_string()) return {};
    auto number = step_number(step);
    if (*type == "user_prompt") {
        auto content = step.find("content");
        if (content == step.end() || !content->is_string() || content->get_ref<const std::string&>().empty())
            return {};
        return fmt::format("**Step {}.** (Context) The user asked: \"{}\"\n\n", number,
                           content->get_ref<const std::string&>());
    }
    if (*type == "tool_call") {
        auto name = step.find("tool_name");
        std::string tool_name = name != step.end() && name->is_string() ? name->get<std::string>() : "?";
        std::string input;
        if (auto found = step.find("tool_input"); found != step.end()) {
            try {
                input = found->dump(2);
            } catch (const nlohmann::json::exception&) {
                input.clear();  // text that is not UTF-8 cannot be shown
            }
        }
        return fmt::format("**Step {}.** Call `{}` with inputs similar to:\n```json\n{}\n```\n\n", number,
                           tool_name, input);
    }
    return {};
}

}  // namespace

std::string build_workflow_replay_prompt(const models::AgentWorkflow& workflow) {
    std::string text = "## Workflow Playbook\n\n";
    text += fmt::format("Follow this workflow: **{}**\n", workflow.name);
    if (workflow.description) text += *workflow.description + "\n";
    text += "\nExecute these steps in order, adapting the specific inputs based on the data context:\n\n";
    if (workflow.steps.is_array())
        for (const auto& step : workflow.steps) text += step_text(step);
    text +=
        "Adapt the tool inputs to match the current data context. Use the same tool sequence but with "
        "appropriate "
        "values for the data you're working with.\n";
    return text;
}

std::optional<std::pair<std::string, nlohmann::json>> replay_step_input(
    const std::vector<models::AgentMessage>& messages, std::string_view tool_use_id) {
    for (const auto& message : messages) {
        if (!message.content.is_array()) continue;
        auto blocks = llm_core::read_content_blocks(message.content);
        if (!blocks) continue;
        for (const auto& block : *blocks) {
            const auto* call = std::get_if<llm_core::ToolUseBlock>(&block.value);
            if (call && call->id == tool_use_id) return std::pair(call->name, call->input);
        }
    }
    return std::nullopt;
}

std::string workflow_row_label(const std::optional<nlohmann::json>& row_data, const Uuid& row_id) {
    auto fallback = row_id.to_string().substr(0, 8);
    if (!row_data || !row_data->is_object()) return fallback;
    for (const char* key : {"name", "title", "description"}) {
        auto found = row_data->find(key);
        if (found == row_data->end()) continue;
        if (!found->is_string()) return fallback;
        const auto& text = found->get_ref<const std::string&>();
        constexpr std::size_t kLimit = 60;
        if (text.size() <= kLimit) return text;
        auto cut = kLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        return text.substr(0, cut) + "...";
    }
    return fallback;
}

}  // namespace orvel_backend::routes::agent
