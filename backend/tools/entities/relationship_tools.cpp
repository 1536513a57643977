#include "tools/entities/relationship_tools.hpp"

#include "agent/tool_services.hpp"
#include "tools/entities/tool_support.hpp"
#include "workspace/relationship_service.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace relationship_service = services::relationship_service;
using Json = nlohmann::json;


Json relationship_json(const models::EntityRelationship& relationship, const Uuid& listed_type) {
    return Json{
        {"direction", relationship.source_entity_type_id == listed_type ? "outgoing" : "incoming"},
        {"foreign_key_field",
         relationship.foreign_key_field ? Json(*relationship.foreign_key_field) : Json(nullptr)},
        {"name", relationship.name},
        {"relationship_id", relationship.relationship_id.to_string()},
        {"relationship_type", relationship.relationship_type},
        {"source_entity_type_id", relationship.source_entity_type_id.to_string()},
        {"target_entity_type_id", relationship.target_entity_type_id.to_string()},
    };
}

}  // namespace

ToolResult execute_list_relationships(Json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    auto entity_type_id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!entity_type_id) return fail(entity_type_id.error());
    auto relationships = relationship_service::list_for_entity_type(context.pool, context.user_id,
                                                                    EntityTypeId(*entity_type_id));
    if (!relationships) return fail(internal_error(relationships.error()));
    if (relationships->empty()) return ToolOutput::success("No relationships found for this entity type.");
    Json listed = Json::array();
    for (const auto& relationship : *relationships)
        listed.push_back(relationship_json(relationship, *entity_type_id));
    return ToolOutput::success(pretty(listed, "[]"));
}

ToolResult execute_get_linked_rows(Json input, const ToolContext& context) {
    auto relationship_id = agent::tool::parse_uuid_arg(input, "relationship_id");
    if (!relationship_id) return fail(relationship_id.error());
    auto source_row_id = agent::tool::parse_uuid_arg(input, "source_row_id");
    if (!source_row_id) return fail(source_row_id.error());
    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    auto rows = relationship_service::get_linked_rows(context.pool, context.user_id, *relationship_id,
                                                      *source_row_id);
    if (!rows) return fail(internal_error(rows.error()));
    Json linked = Json::array();
    for (const auto& row : *rows) {
        if (!scope->allows_row(row.row_id)) continue;
        if (auto in_scope = check_entity_scope(*scope, row.entity_type_id); !in_scope)
            return fail(in_scope.error());
        linked.push_back(Json{{"data", row.data},
                              {"entity_type_id", row.entity_type_id.to_string()},
                              {"row_id", row.row_id.to_string()}});
    }
    return ToolOutput::success(pretty(Json{{"count", linked.size()}, {"linked_rows", std::move(linked)}}));
}

}  // namespace orvel_backend::entity_tools
