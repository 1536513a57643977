#include "conversations/conversation_reading_records.hpp"

#include <charconv>
#include <cmath>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

bool read_json(const record::Node& node, record::Cursor& cursor, ShortFloat& out) {
    double value = 0;
    if (!record::ValueCodec<double>::read(node, cursor, value)) return false;
    out.value = static_cast<float>(value);
    return true;
}

void write_json(record::Writer& writer, const ShortFloat& value) {
    if (!std::isfinite(value.value)) {
        writer.raw("null");
        return;
    }
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value.value).ptr;
    writer.raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

MORVEX_RECORD_FIELDS(SubagentModelUsage, required("model", &R::model), required("calls", &R::calls),
                     required("input_tokens", &R::input_tokens), required("output_tokens", &R::output_tokens))

MORVEX_RECORD_FIELDS(ConversationSummary, required("session_id", &R::session_id),
                     required("entry_point", &R::entry_point), optional("entry_point_id", &R::entry_point_id),
                     optional("title", &R::title), required("status", &R::status),
                     required("model", &R::model), required("message_count", &R::message_count),
                     required("total_input_tokens", &R::total_input_tokens),
                     required("total_output_tokens", &R::total_output_tokens),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at),
                     optional("last_message_at", &R::last_message_at),
                     optional("enabled_tools", &R::enabled_tools).omit_when_absent(),
                     optional("preset_id", &R::preset_id).omit_when_absent(),
                     optional("persona_id", &R::persona_id).omit_when_absent(),
                     optional("provider_kind", &R::provider_kind).omit_when_absent(),
                     defaulted("subagent_model_usage", &R::subagent_model_usage).omit_when_empty())

MORVEX_RECORD_FIELDS(MessageHit, required("message_id", &R::message_id), required("role", &R::role),
                     required("headline", &R::headline), required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(LatestWorkflowRun, optional("started_at", &R::started_at),
                     optional("completed_at", &R::completed_at))

MORVEX_RECORD_FIELDS(ConversationListExtras, optional("match_tier", &R::match_tier).omit_when_absent(),
                     optional("rank", &R::rank).omit_when_absent(),
                     optional("total_matches", &R::total_matches).omit_when_absent(),
                     defaulted("matching_messages", &R::matching_messages).omit_when_empty(),
                     optional("workflow_run", &R::workflow_run).omit_when_absent())

// Both parts read the same object (each skips the other's keys), and the
// extras' members are written after the summary's in one object.
bool read_json(const record::Node& node, record::Cursor& cursor, ConversationListItem& out) {
    return record::ValueCodec<ConversationSummary>::read(node, cursor, out.summary) &&
           record::ValueCodec<ConversationListExtras>::read(node, cursor, out.extras);
}

void write_json(record::Writer& writer, const ConversationListItem& value) {
    auto summary = record::write(value.summary);
    auto extras = record::write(value.extras);
    summary.pop_back();  // the closing brace; the summary always has members
    if (extras.size() > 2) {
        summary += ',';
        summary.append(extras, 1);
    } else {
        summary += '}';
    }
    writer.raw(summary);
}

MORVEX_RECORD_FIELDS(ConversationListPage, required("items", &R::items),
                     optional("next_cursor", &R::next_cursor))

MORVEX_RECORD_FIELDS(ConversationDetail, required("session", &R::session), required("messages", &R::messages),
                     required("subagent_model_usage", &R::subagent_model_usage))

MORVEX_RECORD_FIELDS(ConversationCost, required("input_tokens", &R::input_tokens),
                     required("output_tokens", &R::output_tokens),
                     required("session_count", &R::session_count),
                     required("include_descendants", &R::include_descendants),
                     required("descendant_input_tokens", &R::descendant_input_tokens),
                     required("descendant_output_tokens", &R::descendant_output_tokens))

MORVEX_RECORD_FIELDS(ToolResultBlobView, required("ref_id", &R::ref_id), required("tool_name", &R::tool_name),
                     required("status", &R::status), required("summary", &R::summary),
                     required("body", &R::body), required("size_bytes", &R::size_bytes),
                     optional("kind", &R::kind))

MORVEX_RECORD_FIELDS(SnapshotTools, required("owner_snapshot_id", &R::owner_snapshot_id),
                     required("owner_iteration", &R::owner_iteration), required("tools", &R::tools),
                     required("tools_digest", &R::tools_digest))

MORVEX_RECORD_FIELDS(PendingChangeSessionSummary, required("session_id", &R::session_id),
                     optional("title", &R::title), optional("entry_point", &R::entry_point),
                     required("change_count", &R::change_count),
                     required("last_change_at", &R::last_change_at))

}  // namespace orvel_backend::models
