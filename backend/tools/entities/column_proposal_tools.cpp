#include "tools/entities/column_proposal_tools.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "agent/tool_services.hpp"
#include "core/record.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/entity_type_update.hpp"
#include "entities/field_rename.hpp"
#include "review/pending_entity_changes.hpp"
#include "tools/entities/row_proposal_tools.hpp"
#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace type_service = services::entity_type_service;
namespace pending = services::pending_change_service;
using models::FieldDefinition;
using models::FieldType;
using tool::ToolError;
using tool::ToolOutput;
using tool::ToolResult;
using Json = nlohmann::json;

constexpr std::array<std::string_view, 29> kOfferedFieldTypes = {
    "text",     "rich_text",  "code",         "number",   "integer",        "decimal",
    "currency", "percentage", "boolean",      "date",     "datetime",       "time",
    "duration", "select",     "multi_select", "tags",     "email",          "url",
    "phone",    "color",      "image_url",    "file_url", "file_reference", "json",
    "rating",   "range",      "geo_point",    "geo_line", "geo_polygon",
};

constexpr std::string_view kAddColumnMessage =
    "Column addition proposed. Awaiting user approval. On approval the server will run ALTER TABLE ADD "
    "COLUMN; if "
    "Postgres rejects it (e.g. a populated table with required=true) the error will be surfaced back.";
constexpr std::string_view kRenameColumnMessage =
    "Column rename proposed. Awaiting user approval. On approval the server runs ALTER TABLE RENAME COLUMN "
    "and "
    "rewrites the safe set of dependent references.";
constexpr std::string_view kReferenceColumnMessage =
    "Reference column proposed. Awaiting user approval. On approval the server adds the UUID column, a FK "
    "constraint, and registers the relationship.";



// A string member that is not blank once trimmed, trimmed.
std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
    auto found = object.is_object() ? object.find(key) : object.end();
    if (!object.is_object() || found == object.end() || !found->is_string()) return std::nullopt;
    auto text = trimmed(found->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> optional_bool(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// The string elements of an array, in order; other elements are skipped.
std::optional<std::vector<std::string>> string_elements(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const auto& element : *found)
        if (element.is_string()) items.push_back(element.get<std::string>());
    return items;
}

// A validation that does not read as one is dropped without a word: the
// model's constraints are advice, the column stands without them.
std::optional<models::FieldValidation> optional_validation(const Json& object) {
    auto found = object.find("validation");
    if (found == object.end()) return std::nullopt;
    auto validation = record::read<models::FieldValidation>(found->dump());
    if (!validation) return std::nullopt;
    return *validation;
}

bool is_closed_select_without_options(const FieldDefinition& field) {
    return field.field_type == FieldType::Select && !field.allow_new_options.value_or(false) &&
           (!field.options || field.options->empty());
}

// The scope refusal, told as the model reads it and followed by what to do.
ToolOutput scope_refusal(const ToolError& refusal, const Uuid& entity_type_id, std::string_view action,
                         std::string_view retry) {
    return ToolOutput::error(
        fmt::format("{}. If you need to {}, call `request_scope_extension` with "
                    "entity_type_ids=[\"{}\"] and a clear reason, then {}",
                    refusal.display(), action, entity_type_id.to_string(), retry));
}

constexpr std::string_view kAddColumnAction = "add a column to this entity type";
constexpr std::string_view kAddColumnRetry = "retry this call after the user approves.";

Json applied_field_result(const models::EntityType& type, const Json& field) {
    return Json{{"entity_type_id", type.entity_type_id.to_string()},
                {"field", field},
                {"status", "applied"},
                {"table_name", type.table_name ? Json(*type.table_name) : Json(nullptr)}};
}

pending::QueueChangeRequest schema_proposal(const tool::ToolContext& context, const Uuid& entity_type_id,
                                            std::string change_type, Json proposed_values) {
    return pending::QueueChangeRequest{
        .user = context.user_id,
        .entity_type = EntityTypeId(entity_type_id),
        .change_type = std::move(change_type),
        .proposed_values = std::move(proposed_values),
        .source_type = "agent",
        .source_id = context.session_id,
        .triggering_tool_call_id = context.tool_use_id,
    };
}

// The name test, then the field applied at once or queued for review.
ToolResult propose_field(const tool::ToolContext& context, const Uuid& entity_type_id,
                         const FieldDefinition& field,
                         const std::function<Json(const models::PendingEntityChange&, const Json&)>& staged) {
    if (auto unique = type_service::check_new_field_name(context.pool, EntityTypeId(entity_type_id),
                                                         context.user_id, field);
        !unique)
        return fail(ToolError::invalid_input(unique.error().fmt()));
    auto field_json = models::entity_type::to_json_value(field);
    if (!context.approval_required) {
        auto type = type_service::apply_field_definition_change(context.pool, context.user_id,
                                                                EntityTypeId(entity_type_id), field);
        if (!type) return fail(ToolError::invalid_input(type.error().fmt()));
        return ToolOutput::success(applied_field_result(*type, field_json).dump());
    }
    auto change = pending::queue_change(context.pool,
                                        schema_proposal(context, entity_type_id, "add_column", field_json));
    if (!change) return fail(ToolError::internal(change.error().fmt()));
    return ToolOutput::awaiting_approval(staged(*change, field_json).dump());
}

}  // namespace

std::expected<void, ToolError> check_write_scope(const tool::ToolContext& context,
                                                 const Uuid& entity_type_id) {
    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    return check_write_target(*scope, entity_type_id);
}

std::expected<FieldType, std::string> parse_field_type(std::string_view name) {
    if (std::ranges::find(kOfferedFieldTypes, name) != kOfferedFieldTypes.end())
        if (auto kind = models::field_type_from_name(name)) return *kind;
    std::string names;
    for (auto offered : kOfferedFieldTypes) names += (names.empty() ? "" : ", ") + std::string(offered);
    return std::unexpected(fmt::format("field_type '{}' is not allowed. Use one of: {}", name, names));
}

std::expected<std::string, std::string> parse_cardinality(std::string_view name) {
    if (name == "one_to_one" || name == "one_to_many" || name == "many_to_many") return std::string(name);
    return std::unexpected(fmt::format(
        "cardinality '{}' is not allowed. Use one of: one_to_one, one_to_many, many_to_many", name));
}

std::expected<FieldDefinition, std::string> column_to_field_definition(const Json& column) {
    auto name = trimmed_text(column, "name");
    if (!name) return std::unexpected(std::string("each column needs a non-empty 'name'"));
    auto type_name = optional_string(column, "field_type");
    if (!type_name) return std::unexpected(fmt::format("column '{}' is missing 'field_type'", *name));
    auto kind = parse_field_type(*type_name);
    if (!kind) return std::unexpected(kind.error());
    FieldDefinition field;
    field.name = *name;
    field.field_type = *kind;
    field.required = optional_bool(column, "required").value_or(false);
    field.instruction = optional_string(column, "instruction");
    field.options = string_elements(column, "options");
    field.allow_new_options = optional_bool(column, "allow_new_options");
    if (is_closed_select_without_options(field))
        return std::unexpected(
            fmt::format("column '{}' has field_type 'select' but no non-empty 'options' (unless "
                        "'allow_new_options' is true)",
                        *name));
    field.validation = optional_validation(column);
    return field;
}

ToolResult execute_add_column(Json input, const tool::ToolContext& context) {
    auto entity_type_id = agent::tool::parse_uuid_arg(input, "entity_type_id");
    if (!entity_type_id) return fail(entity_type_id.error());
    if (auto allowed = check_write_scope(context, *entity_type_id); !allowed)
        return scope_refusal(allowed.error(), *entity_type_id, kAddColumnAction, kAddColumnRetry);
    auto name = trimmed_text(input, "name");
    if (!name) return fail(ToolError::invalid_input("missing or empty 'name'"));
    auto type_name = optional_string(input, "field_type");
    if (!type_name) return fail(ToolError::invalid_input("missing 'field_type'"));
    auto kind = parse_field_type(*type_name);
    if (!kind) return fail(ToolError::invalid_input(kind.error()));

    FieldDefinition field;
    field.name = *name;
    field.field_type = *kind;
    field.required = optional_bool(input, "required").value_or(false);
    field.instruction = optional_string(input, "instruction");
    field.options = string_elements(input, "options");
    field.allow_new_options = optional_bool(input, "allow_new_options");
    if (is_closed_select_without_options(field))
        return fail(ToolError::invalid_input(
            "field_type 'select' requires a non-empty 'options' array (unless 'allow_new_options' is true)"));
    field.validation = optional_validation(input);
    if (auto exists = agent::tool::check_entity_type_exists(context, *entity_type_id); !exists)
        return fail(exists.error());

    return propose_field(context, *entity_type_id, field,
                         [&](const models::PendingEntityChange& change, const Json& field_json) {
                             return Json{{"change_type", "add_column"},
                                         {"entity_type_id", entity_type_id->to_string()},
                                         {"field", field_json},
                                         {"message", kAddColumnMessage},
                                         {"pending_change_id", change.change_id.to_string()},
                                         {"status", "pending_approval"}};
                         });
}

ToolResult execute_rename_column(Json input, const tool::ToolContext& context) {
    auto entity_type_id = agent::tool::parse_uuid_arg(input, "entity_type_id");
    if (!entity_type_id) return fail(entity_type_id.error());
    auto old_name = trimmed_text(input, "old_name");
    if (!old_name) return fail(ToolError::invalid_input("missing or empty 'old_name'"));
    auto new_name = trimmed_text(input, "new_name");
    if (!new_name) return fail(ToolError::invalid_input("missing or empty 'new_name'"));
    if (*old_name == *new_name)
        return fail(ToolError::invalid_input("old_name and new_name are identical — nothing to do"));
    if (auto allowed = check_write_scope(context, *entity_type_id); !allowed)
        return scope_refusal(allowed.error(), *entity_type_id, "rename a column on this entity type",
                             "retry.");
    if (auto exists = agent::tool::check_entity_type_exists(context, *entity_type_id); !exists)
        return fail(exists.error());
    if (auto allowed = type_service::check_rename_dependents(
            context.pool, context.user_id, EntityTypeId(*entity_type_id), *old_name, *new_name);
        !allowed)
        return fail(ToolError::invalid_input(allowed.error().fmt()));

    Json names{{"new_name", *new_name}, {"old_name", *old_name}};
    if (!context.approval_required) {
        auto type = type_service::rename_field(context.pool, context.user_id, EntityTypeId(*entity_type_id),
                                               *old_name, *new_name);
        if (!type) return fail(ToolError::invalid_input(type.error().fmt()));
        return ToolOutput::success(
            Json{{"entity_type_id", type->entity_type_id.to_string()},
                 {"new_name", *new_name},
                 {"old_name", *old_name},
                 {"status", "applied"},
                 {"table_name", type->table_name ? Json(*type->table_name) : Json(nullptr)}}
                .dump());
    }
    auto change = pending::queue_change(context.pool,
                                        schema_proposal(context, *entity_type_id, "rename_column", names));
    if (!change) return fail(ToolError::internal(change.error().fmt()));
    auto result = names;
    result["change_type"] = "rename_column";
    result["entity_type_id"] = entity_type_id->to_string();
    result["message"] = kRenameColumnMessage;
    result["pending_change_id"] = change->change_id.to_string();
    result["status"] = "pending_approval";
    return ToolOutput::awaiting_approval(result.dump());
}

ToolResult execute_add_reference_column(Json input, const tool::ToolContext& context) {
    auto entity_type_id = agent::tool::parse_uuid_arg(input, "entity_type_id");
    if (!entity_type_id) return fail(entity_type_id.error());
    auto target_id = agent::tool::parse_uuid_arg(input, "target_entity_type_id");
    if (!target_id) return fail(target_id.error());
    if (*entity_type_id == *target_id)
        return fail(
            ToolError::invalid_input("entity_type_id and target_entity_type_id must differ (self-references "
                                     "are not supported by this tool)"));
    auto name = trimmed_text(input, "name");
    if (!name) return fail(ToolError::invalid_input("missing or empty 'name'"));
    auto cardinality_text = optional_string(input, "cardinality");
    if (!cardinality_text) return fail(ToolError::invalid_input("missing 'cardinality'"));
    auto cardinality = parse_cardinality(*cardinality_text);
    if (!cardinality) return fail(ToolError::invalid_input(cardinality.error()));

    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    if (auto allowed = check_write_target(*scope, *entity_type_id); !allowed)
        return scope_refusal(allowed.error(), *entity_type_id, kAddColumnAction, kAddColumnRetry);
    if (!scope->allows_type(*target_id))
        return ToolOutput::error(
            fmt::format("target entity type {0} is out of scope. Call `request_scope_extension` with "
                        "entity_type_ids=[\"{0}\"] "
                        "and a clear reason, then retry.",
                        target_id->to_string()));
    if (auto exists = agent::tool::check_entity_type_exists(context, *entity_type_id); !exists)
        return fail(exists.error());
    if (auto target = type_service::get_entity_type(context.pool, context.user_id, EntityTypeId(*target_id));
        !target)
        return fail(ToolError::invalid_input(fmt::format("target entity type {} not found: {}",
                                                         target_id->to_string(), target.error().fmt())));

    FieldDefinition field;
    field.name = *name;
    field.field_type = FieldType::Text;
    field.required = optional_bool(input, "required").value_or(false);
    field.reference_entity_type_id = *target_id;
    field.reference_cardinality = *cardinality;
    field.reference_display_field = optional_string(input, "display_field");
    field.instruction = optional_string(input, "instruction");
    return propose_field(context, *entity_type_id, field,
                         [&](const models::PendingEntityChange& change, const Json& field_json) {
                             return Json{{"change_type", "add_column"},
                                         {"entity_type_id", entity_type_id->to_string()},
                                         {"field", field_json},
                                         {"message", kReferenceColumnMessage},
                                         {"pending_change_id", change.change_id.to_string()},
                                         {"status", "pending_approval"},
                                         {"target_entity_type_id", target_id->to_string()}};
                         });
}

}  // namespace orvel_backend::entity_tools
