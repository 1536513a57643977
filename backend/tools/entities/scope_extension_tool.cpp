#include "tools/entities/scope_extension_tool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {
namespace {

using Json = nlohmann::json;

// The request is staged as an action of the external actions outbox, which
// this build does not have yet: the request is checked and answered, but
// cannot be queued for the user.
constexpr std::string_view kNoOutboxMessage =
    "request_scope_extension cannot queue the request: the external action outbox is not available. Tell the "
    "user "
    "which entity types you need and why.";


bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
    return std::ranges::find(ids, id) != ids.end();
}


}  // namespace

ToolResult execute_request_scope_extension(Json input, const ToolContext& context) {
    if (!context.session_id)
        return fail(
            ToolError::internal("request_scope_extension requires an agent session but ctx.session_id is "
                                "None (tool invoked outside a conversation?)"));
    if (!input.is_object()) input = Json::object();
    auto ids_value = input.find("entity_type_ids");
    if (ids_value == input.end() || !ids_value->is_array())
        return fail(ToolError::invalid_input("'entity_type_ids' must be an array"));
    std::vector<Uuid> requested;
    for (const auto& element : *ids_value) {
        if (!element.is_string())
            return fail(ToolError::invalid_input("'entity_type_ids' entries must be UUID strings"));
        const auto& text = element.get_ref<const std::string&>();
        auto id = Uuid::parse(text);
        if (!id)
            return fail(ToolError::invalid_input(
                fmt::format("invalid UUID '{}': {}", text, Uuid::parse_failure(text))));
        requested.push_back(*id);
    }
    if (requested.empty())
        return fail(ToolError::invalid_input("'entity_type_ids' must contain at least one UUID"));
    auto reason_value = input.find("reason");
    auto reason = reason_value != input.end() && reason_value->is_string()
                      ? trimmed(reason_value->get<std::string>())
                      : "";
    if (reason.empty())
        return fail(ToolError::invalid_input("missing 'reason' — explain why scope needs to be extended"));
    std::string mode = "read_write";
    if (auto found = input.find("mode"); found != input.end() && found->is_string()) {
        mode = found->get<std::string>();
        if (mode != "read" && mode != "write" && mode != "read_write")
            return fail(ToolError::invalid_input(
                fmt::format("'mode' must be one of read|write|read_write, got '{}'", mode)));
    }

    auto scope = load_scope(context);
    if (!scope) return fail(scope.error());
    auto is_granted = [&](const Uuid& id) {
        if (mode == "read") return contains(scope->input_entity_type_ids, id);
        if (mode == "write") return contains(scope->output_entity_type_ids, id);
        return contains(scope->input_entity_type_ids, id) && contains(scope->output_entity_type_ids, id);
    };
    std::vector<Uuid> missing;
    for (const auto& id : requested)
        if (!is_granted(id) && !contains(missing, id)) missing.push_back(id);
    if (missing.empty())
        return ToolOutput::success(Json{
            {"message",
             "All requested entity types are already in scope with the requested capability. Retry "
             "the original tool call."},
            {"status", "noop"}}.dump());
    return fail(ToolError::internal(std::string(kNoOutboxMessage)));
}

}  // namespace orvel_backend::entity_tools
