#include "entities/shared_requests.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_ENUM_VALUES(ScopeAccessMode, {Read, "read"}, {Write, "write"}, {ReadWrite, "read_write"})
MORVEX_ENUM_VALUES(ProtocolType, {Workflow, "workflow"}, {Overlay, "overlay"}, {Quick, "quick"})
MORVEX_ENUM_VALUES(ProtocolStepKind, {UserInput, "user_input"}, {InternalReasoning, "internal_reasoning"},
                   {ExpectedOutput, "expected_output"}, {ForEach, "for_each"})
MORVEX_ENUM_VALUES(OutputFieldMappingType, {Static, "static"}, {CopyField, "copy_field"},
                   {CurrentDate, "current_date"})
MORVEX_ENUM_VALUES(SortDir, {Asc, "asc"}, {Desc, "desc"})
MORVEX_ENUM_VALUES(Op, {Eq, "eq"}, {Neq, "neq"}, {Gt, "gt"}, {Lt, "lt"}, {Gte, "gte"}, {Lte, "lte"},
                   {IsNull, "is_null"}, {IsNotNull, "is_not_null"}, {Contains, "contains"})
MORVEX_ENUM_VALUES(FrontmatterCombinator, {And, "and"}, {Or, "or"})
MORVEX_ENUM_VALUES(RunInputKind, {Rows, "rows"}, {RowQuery, "row_query"}, {Folder, "folder"})
MORVEX_ENUM_VALUES(ConcurrencyKind, {Sequential, "sequential"}, {ParallelBounded, "parallel_bounded"},
                   {ParallelUnbounded, "parallel_unbounded"})

bool read_json(const record::Node& node, record::Cursor& cursor, RunInputSpec& out) {
    if (!record::read_tag(node, cursor, "kind", "RunInputSpec", out.kind)) return false;
    out.value = record::to_json_value(node);
    return true;
}

void write_json(record::Writer& writer, const RunInputSpec& value) {
    auto object = value.value.is_object() ? value.value : nlohmann::json::object();
    object["kind"] = to_string(value.kind);
    record::ValueCodec<nlohmann::json>::write(writer, object);
}

namespace {
// The members of the parallel_bounded variant; the tag itself is skipped as an unknown key.
const auto& bounded_concurrency_spec() {
    using namespace record::declare;
    static const auto spec = record::record_spec<ConcurrencyMode>("ConcurrencyMode",
                                                                  required("max", &ConcurrencyMode::max));
    return spec;
}
}  // namespace

bool read_json(const record::Node& node, record::Cursor& cursor, ConcurrencyMode& out) {
    if (!record::read_tag(node, cursor, "kind", "ConcurrencyMode", out.kind)) return false;
    out.max = 0;
    if (out.kind != ConcurrencyKind::ParallelBounded) return true;
    return bounded_concurrency_spec().read(node, cursor, out);
}

void write_json(record::Writer& writer, const ConcurrencyMode& value) {
    writer.begin_object();
    writer.key("kind");
    writer.string(to_string(value.kind));
    if (value.kind == ConcurrencyKind::ParallelBounded) {
        writer.key("max");
        record::ValueCodec<std::uint32_t>::write(writer, value.max);
    }
    writer.end_object();
}

MORVEX_RECORD_FIELDS(EndOfRunRowUpdate,
    required("column", &R::column),
    required("value", &R::value))

MORVEX_RECORD_FIELDS(FrontmatterPredicate,
    required("field", &R::field),
    required("op", &R::op),
    defaulted("value", &R::value))

MORVEX_RECORD_FIELDS(CreateProtocolPromptRequest,
    required("prompt_text", &R::prompt_text),
    optional("prompt_type", &R::prompt_type),
    optional("rationale", &R::rationale),
    optional("sort_order", &R::sort_order),
    optional("is_optional", &R::is_optional),
    optional("scale_min", &R::scale_min),
    optional("scale_max", &R::scale_max),
    optional("slot_name", &R::slot_name))

MORVEX_RECORD_FIELDS(CreateConversationRequest,
    optional("entry_point", &R::entry_point),
    optional("entry_point_id", &R::entry_point_id),
    defaulted("input_entity_type_ids", &R::input_entity_type_ids),
    optional("output_entity_type_id", &R::output_entity_type_id),
    optional("input_row_ids", &R::input_row_ids),
    optional("path_id", &R::path_id),
    optional("model", &R::model),
    optional("provider_kind", &R::provider_kind),
    optional("cloud_provider", &R::cloud_provider),
    optional("local_provider_id", &R::local_provider_id),
    optional("title", &R::title),
    optional("workflow_id", &R::workflow_id),
    optional("enabled_tools", &R::enabled_tools),
    optional("enabled_tools_preset_id", &R::enabled_tools_preset_id),
    optional("persona_id", &R::persona_id),
    defaulted("input_files", &R::input_files),
    defaulted("input_folders", &R::input_folders),
    defaulted("scope_to_paths", &R::scope_to_paths),
    defaulted("write_files", &R::write_files),
    defaulted("write_folders", &R::write_folders),
    defaulted("pre_attached_chunks", &R::pre_attached_chunks),
    defaulted("added_skill_ids", &R::added_skill_ids))

MORVEX_RECORD_FIELDS(InvokedSymbol,
    required("file_path", &R::file_path),
    required("name", &R::name))

MORVEX_RECORD_FIELDS(SendMessageRequest,
    required("message", &R::message),
    defaulted("fs_roots", &R::fs_roots),
    defaulted("fs_write_roots", &R::fs_write_roots),
    defaulted("pinned_file_paths", &R::pinned_file_paths),
    defaulted("pinned_directory_paths", &R::pinned_directory_paths),
    optional("invoked_skill_name", &R::invoked_skill_name),
    optional("invoked_protocol_name", &R::invoked_protocol_name),
    optional("invoked_entity_type_id", &R::invoked_entity_type_id),
    optional("invoked_row_id", &R::invoked_row_id),
    optional("invoked_file_template_id", &R::invoked_file_template_id),
    optional("invoked_workflow_id", &R::invoked_workflow_id),
    defaulted("invoked_symbols", &R::invoked_symbols),
    defaulted("attached_chunks", &R::attached_chunks),
    defaulted("auto_approve", &R::auto_approve),
    defaulted("auto_continue", &R::auto_continue),
    defaulted("resolved_change_ids", &R::resolved_change_ids),
    defaulted("resolved_command_ids", &R::resolved_command_ids))

MORVEX_RECORD_FIELDS(ExtendScopeRequest,
    required("entity_type_ids", &R::entity_type_ids),
    defaulted("mode", &R::mode, ScopeAccessMode::ReadWrite))

MORVEX_RECORD_FIELDS(SetScopeModeRequest,
    required("entity_type_id", &R::entity_type_id),
    required("mode", &R::mode))

MORVEX_RECORD_FIELDS(ApplyLauncherRequest,
    required("launcher_id", &R::launcher_id))

MORVEX_RECORD_FIELDS(LoopLimitProfileUpdate,
    required("model_kind", &R::model_kind),
    required("conversation_class", &R::conversation_class),
    three_state("max_iterations", &R::max_iterations),
    three_state("max_same_tool_same_input", &R::max_same_tool_same_input),
    three_state("stuck_cap", &R::stuck_cap),
    three_state("max_consecutive_tool_errors", &R::max_consecutive_tool_errors))

MORVEX_RECORD_FIELDS(UpdateAgentDefaultsRequest,
    optional("default_enabled_tools", &R::default_enabled_tools),
    optional("default_preset_id", &R::default_preset_id),
    optional("default_persona_id", &R::default_persona_id),
    optional("default_fs_roots", &R::default_fs_roots),
    optional("loop_limits", &R::loop_limits))

MORVEX_RECORD_FIELDS(TagTriggeredInput,
    required("file_path", &R::file_path),
    required("line_number", &R::line_number),
    required("line_text", &R::line_text),
    required("tag", &R::tag))

MORVEX_RECORD_FIELDS(RunUnifiedWorkflowRequest,
    optional("input", &R::input),
    optional("fs_roots", &R::fs_roots),
    optional("fs_write_roots", &R::fs_write_roots),
    optional("concurrency", &R::concurrency),
    optional("tag_input", &R::tag_input),
    optional("is_dry_run", &R::is_dry_run),
    optional("model_id", &R::model_id),
    optional("require_approval", &R::require_approval),
    optional("end_of_run_row_updates", &R::end_of_run_row_updates),
    optional("max_input_tokens", &R::max_input_tokens),
    optional("max_total_tokens", &R::max_total_tokens),
    optional("max_cost_micro_usd", &R::max_cost_micro_usd))

MORVEX_RECORD_FIELDS(RevertRunRequest,
    defaulted("allowed_fs_write_roots", &R::allowed_fs_write_roots))

MORVEX_RECORD_FIELDS(FrontmatterQuery,
    defaulted("predicates", &R::predicates),
    defaulted("combinator", &R::combinator, FrontmatterCombinator::And))

MORVEX_RECORD_FIELDS(CreateWorkflowStepRequest,
    required("template_id", &R::template_id),
    required("step_order", &R::step_order))

MORVEX_RECORD_FIELDS(CreateWorkflowRequest,
    required("name", &R::name),
    optional("description", &R::description),
    defaulted("steps", &R::steps))

MORVEX_RECORD_FIELDS(UpdateWorkflowRequest,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("steps", &R::steps))

MORVEX_RECORD_FIELDS(OutputFieldMapping,
    required("field_name", &R::field_name),
    required("mapping_type", &R::mapping_type),
    optional("value", &R::value),
    optional("source", &R::source))

MORVEX_RECORD_FIELDS(ScheduleRunOverrides,
    required("input", &R::input),
    optional("concurrency", &R::concurrency),
    optional("max_input_tokens", &R::max_input_tokens),
    optional("max_total_tokens", &R::max_total_tokens),
    optional("max_cost_micro_usd", &R::max_cost_micro_usd))

MORVEX_RECORD_FIELDS(Predicate,
    required("field", &R::field),
    required("op", &R::op),
    defaulted("value", &R::value))

MORVEX_RECORD_FIELDS(SortKey,
    required("field", &R::field),
    required("direction", &R::direction))

MORVEX_RECORD_FIELDS(EntityQuery,
    defaulted("predicates", &R::predicates),
    required("sort", &R::sort),
    required("limit", &R::limit))

MORVEX_RECORD_FIELDS(PreviewScheduleQueryRequest,
    required("entity_type_id", &R::entity_type_id),
    required("query", &R::query))

MORVEX_RECORD_FIELDS(CreateProtocolStepRequest,
    required("step_name", &R::step_name),
    optional("step_description", &R::step_description),
    required("sort_order", &R::sort_order),
    optional("is_optional", &R::is_optional),
    optional("output_entity_hint", &R::output_entity_hint),
    optional("step_kind", &R::step_kind),
    optional("iter_source_slot", &R::iter_source_slot),
    optional("linked_protocol_id", &R::linked_protocol_id),
    optional("depends_on_step_index", &R::depends_on_step_index),
    required("prompts", &R::prompts))

MORVEX_RECORD_FIELDS(CreateProtocolRequest,
    required("name", &R::name),
    optional("description", &R::description),
    defaulted("protocol_type", &R::protocol_type, ProtocolType::Workflow),
    optional("category", &R::category),
    optional("variant_of_protocol_id", &R::variant_of_protocol_id),
    required("steps", &R::steps))

// clang-format on

}  // namespace orvel_backend::models
