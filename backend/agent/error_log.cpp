#include "agent/error_log.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvel_backend::agent::error_log {

ErrorLogEntry tool_failure(std::string_view tool_name, std::string details, std::uint32_t iteration) {
    return {fmt::format("tool_error: {}", tool_name), "Tool execution failed", std::move(details), iteration};
}

void ErrorLog::append(ErrorLogEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<ErrorLogEntry> ErrorLog::drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
}

std::string error_log_text(const std::vector<ErrorLogEntry>& entries) {
    auto text = fmt::format("\u26A0\uFE0F {} error(s) from previous iteration:\n\n", entries.size());
    std::size_t number = 0;
    for (const auto& entry : entries) {
        auto suffix = entry.iteration ? fmt::format(" [iteration {}]", *entry.iteration) : std::string();
        text += fmt::format("**{}. {}**{}\n", ++number, entry.source, suffix);
        text += fmt::format("   {}\n", entry.message);
        if (entry.details) {
            auto details =
                entry.details->size() > kDetailsCap
                    ? fmt::format("{}... [truncated]", text::truncate_utf8(*entry.details, kDetailsCap))
                    : *entry.details;
            text += fmt::format("   ```\n{}\n```\n", details);
        }
        text += "\n";
    }
    return text;
}

bool render_error_log_block(context_assembly::AssembledContext& context, ErrorLog& log) {
    auto entries = log.drain();
    if (entries.empty()) return false;
    agentic_loop::insert_context_pair(
        context,
        agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kIdPrefix), std::string(kToolName),
                                        nlohmann::json::object(), error_log_text(entries), true));
    return true;
}

}  // namespace orvel_backend::agent::error_log
