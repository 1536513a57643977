#include "tools/entities/entity_type_creation_tool.hpp"

#include "entities/entity_type_service.hpp"
#include "tools/entities/column_proposal_tools.hpp"
#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace type_service = services::entity_type_service;
using Json = nlohmann::json;

// The staged form of a creation is an action of the external actions outbox,
// which this build does not have yet; a turn that requires approval must not
// create the type behind the user's back, so it is refused instead.
constexpr std::string_view kNoOutboxMessage =
    "create_entity_type cannot be queued for approval: the external action outbox is not available. Ask the "
    "user "
    "to create the entity type, or to allow changes without approval.";



}  // namespace

ToolResult execute_create_entity_type(Json input, const ToolContext& context) {
    if (!input.is_object()) input = Json::object();
    auto name_value = input.find("name");
    std::string name =
        name_value != input.end() && name_value->is_string() ? trimmed(name_value->get<std::string>()) : "";
    if (name.empty()) return fail(ToolError::invalid_input("missing or empty 'name'"));
    std::optional<std::string> description;
    if (auto found = input.find("description"); found != input.end() && found->is_string())
        description = found->get<std::string>();
    auto columns = input.find("columns");
    if (columns == input.end() || !columns->is_array())
        return fail(ToolError::invalid_input("'columns' must be a non-empty array"));
    if (columns->empty())
        return fail(ToolError::invalid_input("'columns' must contain at least one field definition"));

    models::entity_type::FieldDefinitions fields;
    for (const auto& column : *columns) {
        auto field = column_to_field_definition(column);
        if (!field) return fail(ToolError::invalid_input(field.error()));
        fields.push_back(std::move(*field));
    }
    auto fields_json = models::entity_type::field_definitions_to_json(fields);

    if (context.approval_required) return fail(ToolError::internal(std::string(kNoOutboxMessage)));
    auto type = type_service::create_entity_type(
        context.pool, context.user_id, models::CreateEntityTypeRequest{name, description, fields_json},
        std::nullopt);
    if (!type) return fail(ToolError::invalid_input(type.error().fmt()));
    return ToolOutput::success(
        compact(Json{{"entity_type_id", type->entity_type_id.to_string()},
                     {"fields", fields_json},
                     {"name", type->name},
                     {"status", "applied"},
                     {"table_name", type->table_name ? Json(*type->table_name) : Json(nullptr)}}));
}

}  // namespace orvel_backend::entity_tools
