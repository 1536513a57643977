#include "agent/pending_changes_block.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "core/log.hpp"

namespace orvel_backend::agent::pending_changes_block {

namespace {

constexpr std::string_view kHead =
    "Pending filesystem changes \u2014 your unapplied edits, as of turn start. These are NOT yet committed "
    "to "
    "disk: agent proposals (write/edit/move) apply only after the user approves in /review, so any command "
    "you "
    "run (build/test/grep) still sees the OLD on-disk content. Re-read a file with `read_file` to see its "
    "proposed snapshot. Lines:\n\n";

std::mutex source_mutex;
std::shared_ptr<const PendingChangesSource> installed_source;

std::shared_ptr<const PendingChangesSource> current_source() {
    std::lock_guard lock(source_mutex);
    return installed_source;
}

std::string change_line(const PendingFileChange& change) {
    auto target = change.op == "move" && change.to_path
                      ? fmt::format("{} \u2192 {}", change.path, *change.to_path)
                      : change.path;
    auto size = change.op == "write" && change.proposed_content
                    ? fmt::format(" ~{} bytes", change.proposed_content->size())
                    : std::string();
    std::string_view origin =
        change.source_type == "command" ? " [command output: already on disk, pending keep/revert]" : "";
    return fmt::format("- {} ({}){}{}\n", target, change.op, size, origin);
}

}  // namespace

void provide_source(PendingChangesSource source) {
    std::lock_guard lock(source_mutex);
    installed_source = source ? std::make_shared<const PendingChangesSource>(std::move(source)) : nullptr;
}

agentic_loop::ContextPair build_pending_changes_block(const Uuid& session_id,
                                                      std::span<const PendingFileChange> changes) {
    std::string text(kHead);
    for (const auto& change : changes) text += change_line(change);
    nlohmann::json input = nlohmann::json::object();
    input["pending_count"] = changes.size();
    return agentic_loop::make_context_pair(std::string(kIdPrefix) + session_id.to_string(),
                                           std::string(kToolName), std::move(input), std::move(text),
                                           std::nullopt);
}

void inject_pending_changes_block(const Uuid& user_id, const Uuid& session_id,
                                  context_assembly::AssembledContext& context) {
    auto source = current_source();
    if (!source) return;
    auto changes = (*source)(user_id, session_id);
    if (!changes) {
        log::emit(log::Level::Warn, "orvel_backend::agent::agentic_loop",
                  "pending_changes_block injection failed \u2014 continuing without it",
                  {log::field("session_id", session_id), log::field("error", changes.error().message())});
        return;
    }
    if (changes->empty()) return;
    agentic_loop::insert_context_pair(context, build_pending_changes_block(session_id, *changes));
    log::emit(log::Level::Debug, "orvel_backend::agent::pending_changes", "pending_changes_block injected",
              {log::field("session_id", session_id),
               log::field("pending_count", static_cast<long long>(changes->size()))});
}

}  // namespace orvel_backend::agent::pending_changes_block
