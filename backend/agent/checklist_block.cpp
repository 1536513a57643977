#include "agent/checklist_block.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "core/log.hpp"

namespace orvel_backend::agent::checklist_block {

namespace {

constexpr std::array<std::string_view, 4> kChecklistTools{"add_checklist_item", "mark_in_progress",
                                                          "complete_checklist_item", "skip_checklist_item"};

constexpr std::string_view kHead =
    "Session Checklist \u2014 your current plan. You wrote these via `add_checklist_item`; the user can edit "
    "/ "
    "reorder / delete them in the Panel. State as of turn start:\n\n";

constexpr std::string_view kLoopTarget = "orvel_backend::agent::agentic_loop";

bool is_checklist_only(const llm_core::Message& message, const std::set<std::string>& checklist_use_ids) {
    if (message.content.empty()) return false;
    return std::ranges::all_of(message.content, [&](const llm_core::ContentBlock& block) {
        if (auto use = block.get_if<llm_core::ToolUseBlock>()) return is_checklist_tool(use->name);
        if (auto result = block.get_if<llm_core::ToolResultBlock>())
            return checklist_use_ids.contains(result->tool_use_id);
        return false;
    });
}

}  // namespace

std::span<const std::string_view> checklist_tool_names() {
    return kChecklistTools;
}

bool is_checklist_tool(std::string_view name) {
    return std::ranges::find(kChecklistTools, name) != kChecklistTools.end();
}

std::unordered_map<Uuid, bool> checklist_only_overrides(std::span<const llm_core::Message> messages,
                                                        std::span<const std::optional<Uuid>> message_ids,
                                                        const std::map<Uuid, bool>& session_overrides) {
    std::unordered_map<Uuid, bool> overrides(session_overrides.begin(), session_overrides.end());
    std::set<std::string> checklist_use_ids;
    for (const auto& message : messages)
        for (const auto& block : message.content)
            if (auto use = block.get_if<llm_core::ToolUseBlock>(); use && is_checklist_tool(use->name))
                checklist_use_ids.insert(use->id);

    auto count = std::min(messages.size(), message_ids.size());
    for (std::size_t index = 0; index < count; ++index) {
        const auto& id = message_ids[index];
        if (!id || overrides.contains(*id)) continue;
        if (is_checklist_only(messages[index], checklist_use_ids)) overrides.emplace(*id, false);
    }
    return overrides;
}

agentic_loop::ContextPair build_checklist_block(const Uuid& session_id,
                                                std::span<const models::ChecklistItem> open_items,
                                                std::int64_t completed, std::int64_t skipped) {
    std::string text(kHead);
    for (const auto& item : open_items) {
        auto marker = item.status == services::checklist_service::kStatusInProgress ? "\u25B6" : "-";
        text += fmt::format("{} [{}] {} ({})\n", marker, item.item_id.to_string(), item.text, item.status);
    }
    if (completed > 0 || skipped > 0)
        text += fmt::format("\n(Completed: {} \u00B7 Skipped: {})\n", completed, skipped);

    nlohmann::json input = nlohmann::json::object();
    input["active_count"] = open_items.size();
    input["completed_count"] = completed;
    input["skipped_count"] = skipped;
    return agentic_loop::make_context_pair(std::string(kIdPrefix) + session_id.to_string(),
                                           std::string(kToolName), std::move(input), std::move(text),
                                           std::nullopt);
}

void inject_checklist_block(const db::Pool& pool, const Uuid& session_id,
                            context_assembly::AssembledContext& context) {
    auto warn = [&](const AppError& error) {
        log::emit(log::Level::Warn, kLoopTarget,
                  "checklist_block injection failed \u2014 continuing without it",
                  {log::field("session_id", session_id), log::field("error", error.message())});
    };
    auto items = services::checklist_service::list_items_for_session(pool, session_id);
    if (!items) return warn(items.error());
    if (items->empty()) return;
    auto counts = services::checklist_service::count_closed_items(pool, session_id);
    if (!counts) return warn(counts.error());
    agentic_loop::insert_context_pair(
        context, build_checklist_block(session_id, *items, counts->completed, counts->skipped));
}

}  // namespace orvel_backend::agent::checklist_block
