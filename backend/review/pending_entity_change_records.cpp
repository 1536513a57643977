#include "core/record_codec.hpp"
#include "review/pending_entity_changes.hpp"

namespace orvel_backend::models {
namespace {

// The members that the approval answer and the detail write after the
// change's own fourteen keys, in one flat object.
struct ApprovalMembers {
    std::vector<FieldConflict> conflicts;
};
MORVEX_RECORD(ApprovalMembers);

struct DetailMembers {
    std::string entity_type_name;
    std::optional<nlohmann::json> current_values;
    std::optional<std::vector<PendingChangeSummary>> sibling_changes;
    std::optional<Uuid> extraction_run_id;
    std::optional<std::int64_t> extraction_run_change_count;
};
MORVEX_RECORD(DetailMembers);

MORVEX_RECORD_FIELDS(ApprovalMembers, required("conflicts", &R::conflicts))

MORVEX_RECORD_FIELDS(
    DetailMembers, required("entity_type_name", &R::entity_type_name),
    optional("current_values", &R::current_values).omit_when_absent(),
    optional("sibling_changes", &R::sibling_changes).omit_when_absent(),
    optional("extraction_run_id", &R::extraction_run_id).omit_when_absent(),
    optional("extraction_run_change_count", &R::extraction_run_change_count).omit_when_absent())

// The change's object without its closing brace, then the members' object
// without its opening one: one object whose keys keep both orders.
template <class Members>
void write_flattened(record::Writer& writer, const PendingEntityChange& change, const Members& members) {
    std::string head = record::write(change);
    head.pop_back();
    std::string tail = record::write(members);
    writer.raw(head);
    writer.raw(",");
    writer.raw(std::string_view(tail).substr(1));
}

}  // namespace

MORVEX_RECORD_FIELDS(PendingEntityChange, required("change_id", &R::change_id),
                     required("user_id", &R::user_id), required("entity_type_id", &R::entity_type_id),
                     optional("entity_row_id", &R::entity_row_id), required("change_type", &R::change_type),
                     optional("proposed_values", &R::proposed_values),
                     optional("field_confidence", &R::field_confidence),
                     required("source_type", &R::source_type), optional("source_id", &R::source_id),
                     optional("triggering_tool_call_id", &R::triggering_tool_call_id),
                     required("status", &R::status), optional("reviewed_by", &R::reviewed_by),
                     optional("reviewed_at", &R::reviewed_at), required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(PendingChangeSummary, required("change_id", &R::change_id),
                     required("change_type", &R::change_type), required("source_type", &R::source_type),
                     optional("proposed_values", &R::proposed_values), required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(FieldConflict, required("field_name", &R::field_name),
                     optional("value_at_proposal", &R::value_at_proposal),
                     optional("value_now", &R::value_now))

MORVEX_ENUM_VALUES(VerificationAction, {Keep, "keep"}, {Clear, "clear"})

bool read_json(const record::Node& node, record::Cursor& cursor, ApprovalOutcome& out) {
    ApprovalMembers members;
    if (!read_json(node, cursor, out.change) || !read_json(node, cursor, members)) return false;
    out.conflicts = std::move(members.conflicts);
    return true;
}

void write_json(record::Writer& writer, const ApprovalOutcome& value) {
    write_flattened(writer, value.change, ApprovalMembers{value.conflicts});
}

bool read_json(const record::Node& node, record::Cursor& cursor, PendingEntityChangeDetail& out) {
    DetailMembers members;
    if (!read_json(node, cursor, out.change) || !read_json(node, cursor, members)) return false;
    out.entity_type_name = std::move(members.entity_type_name);
    out.current_values = std::move(members.current_values);
    out.sibling_changes = std::move(members.sibling_changes);
    out.extraction_run_id = members.extraction_run_id;
    out.extraction_run_change_count = members.extraction_run_change_count;
    return true;
}

void write_json(record::Writer& writer, const PendingEntityChangeDetail& value) {
    write_flattened(writer, value.change,
                    DetailMembers{value.entity_type_name, value.current_values, value.sibling_changes,
                                  value.extraction_run_id, value.extraction_run_change_count});
}

}  // namespace orvel_backend::models
