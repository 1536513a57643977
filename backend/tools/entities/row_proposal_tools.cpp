#include "tools/entities/row_proposal_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "agent/tool_services.hpp"
#include "core/log.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_row_validation.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/row_change_history.hpp"
#include "review/pending_entity_changes.hpp"
#include "tools/entities/field_value_coercion.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace row_service = services::entity_row_service;
namespace type_service = services::entity_type_service;
namespace pending = services::pending_change_service;
using tool::ToolError;
using tool::ToolOutput;
using tool::ToolResult;
using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "orvel_backend::agent::tools::entity_write";
constexpr std::string_view kVerifiedWarning =
    "Target row is marked Verified (ground truth). Tell the user before they approve — they may want to "
    "re-verify the source.";

// What the common steps of both tools leave for the write.
struct CheckedWrite {
    Uuid entity_type_id;
    models::EntityType entity_type;
    models::entity_type::FieldDefinitions fields;
    Json data;
    std::optional<Json> field_confidence;
};


// Entity type id, write target and existence; the first steps of both tools.
std::expected<Uuid, ToolError> read_target(const Json& input, const tool::ToolContext& context) {
    auto entity_type_id = agent::tool::parse_uuid_arg(input, "entity_type_id");
    if (!entity_type_id) return fail(entity_type_id.error());
    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    if (auto allowed = check_write_target(*scope, *entity_type_id); !allowed) return fail(allowed.error());
    if (auto exists = agent::tool::check_entity_type_exists(context, *entity_type_id); !exists)
        return fail(exists.error());
    return *entity_type_id;
}

// The data, the type and its fields, coercion, reference names and the
// row rules: the values are canonical and valid when this returns.
std::expected<CheckedWrite, ToolError> check_data(const Json& input, const tool::ToolContext& context,
                                                  const Uuid& entity_type_id) {
    auto data = input.find("data");
    if (data == input.end()) return fail(ToolError::invalid_input("missing 'data' object"));
    std::optional<Json> field_confidence;
    if (auto found = input.find("field_confidence"); found != input.end()) field_confidence = *found;

    auto entity_type =
        type_service::get_entity_type(context.pool, context.user_id, EntityTypeId(entity_type_id));
    if (!entity_type) return fail(ToolError::internal(entity_type.error().fmt()));
    auto fields = models::entity_type::parse_field_definitions_or_empty(entity_type->field_definitions);

    auto coerced = coerce_field_values(fields, *data);
    if (!coerced) return fail(ToolError::invalid_input(coerced.error()));
    if (auto resolved = row_service::find_row_by_reference(context.pool, *coerced, fields, context.user_id);
        !resolved)
        return fail(ToolError::invalid_input(resolved.error().fmt()));
    if (auto valid = row_service::validate_row_data(fields, *coerced); !valid)
        return fail(ToolError::invalid_input(valid.error().fmt()));
    return CheckedWrite{entity_type_id, std::move(*entity_type), std::move(fields), std::move(*coerced),
                        std::move(field_confidence)};
}

pending::QueueChangeRequest proposal(const tool::ToolContext& context, const CheckedWrite& write,
                                     std::string change_type) {
    return pending::QueueChangeRequest{
        .user = context.user_id,
        .entity_type = EntityTypeId(write.entity_type_id),
        .change_type = std::move(change_type),
        .proposed_values = write.data,
        .field_confidence = write.field_confidence,
        .source_type = "agent",
        .source_id = context.session_id,
        .triggering_tool_call_id = context.tool_use_id,
    };
}

Json staged_result(const CheckedWrite& write, const models::PendingEntityChange& change,
                   std::string_view verb) {
    return Json{
        {"change_type", change.change_type},
        {"entity_type_id", write.entity_type_id.to_string()},
        {"entity_type_name", write.entity_type.name},
        {"message",
         fmt::format("Row {} proposed in \"{}\". Awaiting user approval.", verb, write.entity_type.name)},
        {"pending_change_id", change.change_id.to_string()},
        {"status", "pending_approval"},
    };
}

// A verification lookup that fails counts as "not verified": the warning is
// advice, and the proposal is already staged.
bool is_verified(const tool::ToolContext& context, const Uuid& row_id) {
    auto connection = context.pool.acquire();
    if (!connection) return false;
    auto row =
        (*connection)
            ->query_opt("SELECT verified_at FROM entity_row_verifications WHERE row_id = $1 AND user_id = $2",
                        row_id, context.user_id.value);
    return row && row->has_value();
}

// The guardrail's refusal of the data, or nothing when every rule passes.
std::optional<ToolError> guardrail_refusal(const tool::ToolContext& context, const Uuid& entity_type_id,
                                           const Json& data, std::string_view heading) {
    auto violations = check_row_write_constraints(context, entity_type_id, data);
    if (violations.empty()) return std::nullopt;
    std::string text(heading);
    for (const auto& line : violations) text += "\n" + line;
    return ToolError::invalid_input(std::move(text));
}

// The row must be one of the named type: the scope check and the guardrail
// judged the type the model named, so a row of another type would slip past
// both.
std::expected<void, ToolError> check_row_of_type(const tool::ToolContext& context, const Uuid& row_id,
                                                 const Uuid& entity_type_id) {
    auto row = row_service::get_row(context.pool, context.user_id, RowId(row_id));
    if (!row) return fail(ToolError::internal(row.error().fmt()));
    if (row->entity_type_id != entity_type_id)
        return fail(
            ToolError::invalid_input(fmt::format("Row {} is not a row of entity type {}. Call `get_row` to "
                                                 "see the row's entity_type_id and retry with it.",
                                                 row_id.to_string(), entity_type_id.to_string())));
    return {};
}

}  // namespace

std::string id_list_text(const std::vector<Uuid>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += ids[i].to_string();
    }
    return text + "]";
}

std::expected<void, ToolError> check_write_target(const EntityScope& scope, const Uuid& entity_type_id) {
    const auto& writable = scope.output_entity_type_ids;
    const auto& readable = scope.input_entity_type_ids;
    if (!writable.empty()) {
        if (std::ranges::find(writable, entity_type_id) != writable.end()) return {};
        return fail(ToolError::invalid_input(
            fmt::format("Entity type {} is not a designated write target. Writable entity types: {}",
                        entity_type_id.to_string(), id_list_text(writable))));
    }
    if (!readable.empty() && std::ranges::find(readable, entity_type_id) == readable.end())
        return fail(ToolError::invalid_input(
            fmt::format("Entity type {} is not in the agent's scope. Allowed entity types: {}",
                        entity_type_id.to_string(), id_list_text(readable))));
    return {};
}

std::vector<std::string> check_row_write_constraints(const tool::ToolContext& context,
                                                     const Uuid& entity_type_id, const Json& data) {
    std::vector<std::string> columns;
    if (data.is_object())
        for (const auto& [key, value] : data.items()) columns.push_back(key);
    log::debug(kLogTarget,
               "row-write guardrail check entered constraint_count={} entity_type_id={} columns_in_call={}",
               context.row_write_constraints.size(), entity_type_id.to_string(), Json(columns).dump());
    std::vector<std::string> violations;
    if (context.row_write_constraints.empty() || !data.is_object()) return violations;
    std::size_t applicable = 0;
    for (const auto& rule : context.row_write_constraints) {
        if (rule.entity_type_id != entity_type_id) continue;
        auto value = data.find(rule.column);
        if (value == data.end()) continue;
        ++applicable;
        // Equal as JSON values, 1 and 1.0 told apart.
        bool ok = std::ranges::any_of(rule.allowed_values, [&](const Json& allowed) {
            return services::row_change_history::json_equal(*value, allowed);
        });
        log::debug(kLogTarget, "row-write guardrail rule evaluated column={} value={} allowed_count={} ok={}",
                   rule.column, value->dump(), rule.allowed_values.size(), ok);
        if (ok) continue;
        std::string allowed_text;
        for (std::size_t i = 0; i < rule.allowed_values.size(); ++i)
            allowed_text += (i > 0 ? ", " : "") + rule.allowed_values[i].dump();
        violations.push_back(fmt::format("'{}': {} is not allowed by the workflow guardrail. Allowed: [{}]",
                                         rule.column, value_snippet(*value), allowed_text));
    }
    log::debug(kLogTarget, "row-write guardrail check finished applicable_rules={} rejected={}", applicable,
               violations.size());
    return violations;
}

ToolResult execute_create_row(Json input, const tool::ToolContext& context) {
    auto entity_type_id = read_target(input, context);
    if (!entity_type_id) return fail(entity_type_id.error());
    auto write = check_data(input, context, *entity_type_id);
    if (!write) return fail(write.error());
    if (auto complete = validate_required_fields(write->fields, write->data); !complete)
        return fail(ToolError::invalid_input(complete.error().fmt()));
    // A workflow's guardrail binds new rows as it binds changed ones.
    if (auto refusal = guardrail_refusal(context, *entity_type_id, write->data,
                                         "Workflow guardrail rejected the new row:"))
        return fail(*refusal);

    if (context.approval_required) {
        auto change = pending::queue_change(context.pool, proposal(context, *write, "create"));
        if (!change) return fail(ToolError::internal(change.error().fmt()));
        return ToolOutput::awaiting_approval(staged_result(*write, *change, "creation").dump());
    }
    auto row = row_service::create_row(context.pool, context.user_id, EntityTypeId(*entity_type_id),
                                       models::CreateEntityRowRequest{write->data, std::nullopt}, "agent");
    if (!row) return fail(ToolError::internal(row.error().fmt()));
    return ToolOutput::success(Json{
        {"message", "Row created directly (approval bypassed)."},
        {"row_id",
         row->row_id.to_string()}}.dump(2));
}

ToolResult execute_update_row(Json input, const tool::ToolContext& context) {
    auto entity_type_id = read_target(input, context);
    if (!entity_type_id) return fail(entity_type_id.error());
    auto row_id = agent::tool::parse_uuid_arg(input, "row_id");
    if (!row_id) return fail(row_id.error());
    auto write = check_data(input, context, *entity_type_id);
    if (!write) return fail(write.error());
    if (auto refusal = guardrail_refusal(context, *entity_type_id, write->data,
                                         "Workflow guardrail rejected the update:"))
        return fail(*refusal);
    if (auto same_type = check_row_of_type(context, *row_id, *entity_type_id); !same_type)
        return fail(same_type.error());

    if (context.approval_required) {
        auto request = proposal(context, *write, "update");
        request.row = RowId(*row_id);
        auto change = pending::queue_change(context.pool, request);
        if (!change) return fail(ToolError::internal(change.error().fmt()));
        auto result = staged_result(*write, *change, "update");
        result["row_id"] = row_id->to_string();
        if (is_verified(context, *row_id)) result["warning"] = kVerifiedWarning;
        return ToolOutput::awaiting_approval(result.dump());
    }
    // No expected update time: the agent's direct write never meets the
    // version check, as the end-of-run updates of a workflow do not.
    auto updated =
        row_service::update_row(context.pool, context.user_id, RowId(*row_id),
                                models::UpdateEntityRowRequest{write->data, std::nullopt, std::nullopt});
    if (!updated) return fail(ToolError::internal(updated.error().fmt()));
    return ToolOutput::success(
        fmt::format("Row {} updated directly (approval bypassed).", row_id->to_string()));
}

}  // namespace orvel_backend::entity_tools
