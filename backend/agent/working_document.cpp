#include "agent/working_document.hpp"

#include <fmt/format.h>

#include "core/record_codec.hpp"

namespace orvel_backend::agent::working_document {

MORVEX_RECORD_FIELDS(Checkpoint, required("description", &R::description), required("done", &R::done))
MORVEX_RECORD_FIELDS(LogEntry, required("level", &R::level), required("message", &R::message))
MORVEX_RECORD_FIELDS(WorkingDocument, optional("task", &R::task), optional("architecture", &R::architecture),
                     required("plan", &R::plan), required("checkpoints", &R::checkpoints),
                     required("log", &R::log))

namespace {

std::string_view log_mark(std::string_view level) {
    if (level == "error") return "\u2718";
    if (level == "decision") return "\u2192";
    return "\u2022";
}

}  // namespace

Result<WorkingDocument> read_working_document(const nlohmann::json& stored) {
    if (!stored.is_object() && !stored.is_array())
        return std::unexpected(AppError::internal(
            fmt::format("Failed to parse working doc: invalid type: {}, expected struct WorkingDocument",
                        stored.type_name())));
    auto document = record::read<WorkingDocument>(stored.dump());
    if (!document)
        return std::unexpected(
            AppError::internal("Failed to parse working doc: " + document.error().message()));
    return std::move(*document);
}

std::string render_markdown(const WorkingDocument& document) {
    std::string text;
    if (document.task) text += fmt::format("\U0001F3AF **Task**\n{}\n\n", *document.task);
    if (document.architecture)
        text += fmt::format("\U0001F3D7\uFE0F **Architecture**\n{}\n\n", *document.architecture);
    if (!document.plan.empty()) {
        text += "\U0001F4CB **Plan**\n";
        for (const auto& step : document.plan) text += fmt::format("  {}\n", step);
        text += "\n";
    }
    if (!document.checkpoints.empty()) {
        text += "\u2705 **Checkpoints**\n";
        for (const auto& checkpoint : document.checkpoints)
            text += fmt::format("  {} {}\n", checkpoint.done ? "[x]" : "[ ]", checkpoint.description);
        text += "\n";
    }
    if (!document.log.empty()) {
        text += "\U0001F4DD **Log**\n";
        for (const auto& entry : document.log)
            text += fmt::format("  {} {}\n", log_mark(entry.level), entry.message);
        text += "\n";
    }
    return text;
}

}  // namespace orvel_backend::agent::working_document
