#pragma once

// Request bodies shared by the agent, workflow-run, definition, schedule,
// protocol and row-query handlers, with the small enumerations they carry.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// Which of a conversation's entity-type sets an entity type goes into: the
// readable (input) set, the writable (output) set, or both.
enum class ScopeAccessMode { Read, Write, ReadWrite };
MORVEX_ENUM(ScopeAccessMode);

// Also the database enumeration protocol_type.
enum class ProtocolType { Workflow, Overlay, Quick };
MORVEX_ENUM(ProtocolType);

// Also the database enumeration protocol_step_kind.
enum class ProtocolStepKind { UserInput, InternalReasoning, ExpectedOutput, ForEach };
MORVEX_ENUM(ProtocolStepKind);

enum class OutputFieldMappingType { Static, CopyField, CurrentDate };
MORVEX_ENUM(OutputFieldMappingType);

enum class SortDir { Asc, Desc };
MORVEX_ENUM(SortDir);

enum class Op { Eq, Neq, Gt, Lt, Gte, Lte, IsNull, IsNotNull, Contains };
MORVEX_ENUM(Op);

enum class FrontmatterCombinator { And, Or };
MORVEX_ENUM(FrontmatterCombinator);

// Records of the workflow subsystems that these bodies carry. The reader
// checks their shape; their meaning belongs to their owners.

// The input of a workflow run: an object tagged by `kind` ("rows",
// "row_query" or "folder"). Held whole, as read, once its tag is known.
enum class RunInputKind { Rows, RowQuery, Folder };
MORVEX_ENUM(RunInputKind);
struct RunInputSpec {
    RunInputKind kind = RunInputKind::Rows;
    nlohmann::json value;  // the whole object, `kind` included
};
MORVEX_RECORD(RunInputSpec);

// How many inputs of a run execute at once: an object tagged by `kind`.
enum class ConcurrencyKind { Sequential, ParallelBounded, ParallelUnbounded };
MORVEX_ENUM(ConcurrencyKind);
struct ConcurrencyMode {
    ConcurrencyKind kind = ConcurrencyKind::Sequential;
    std::uint32_t max = 0;  // only for parallel_bounded
};
MORVEX_RECORD(ConcurrencyMode);

struct EndOfRunRowUpdate {
    std::string column;
    nlohmann::json value;
};
MORVEX_RECORD(EndOfRunRowUpdate);

struct FrontmatterPredicate {
    std::string field;
    std::string op;
    nlohmann::json value;
};
MORVEX_RECORD(FrontmatterPredicate);

struct CreateProtocolPromptRequest {
    std::string prompt_text;
    std::optional<std::string> prompt_type;
    std::optional<std::string> rationale;
    std::optional<std::int32_t> sort_order;
    std::optional<bool> is_optional;
    std::optional<std::int32_t> scale_min;
    std::optional<std::int32_t> scale_max;
    std::optional<std::string> slot_name;
};
MORVEX_RECORD(CreateProtocolPromptRequest);

// Agent conversations.

// POST /api/agent/conversations; `{}` is a complete body.
struct CreateConversationRequest {
    std::optional<std::string> entry_point;
    std::optional<Uuid> entry_point_id;
    std::vector<Uuid> input_entity_type_ids;
    std::optional<Uuid> output_entity_type_id;
    std::optional<std::vector<Uuid>> input_row_ids;
    std::optional<Uuid> path_id;
    std::optional<std::string> model;
    std::optional<std::string> provider_kind;
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
    std::optional<std::string> title;
    std::optional<Uuid> workflow_id;
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> enabled_tools_preset_id;
    std::optional<Uuid> persona_id;
    std::vector<std::string> input_files;  // readable locations
    std::vector<std::string> input_folders;
    bool scope_to_paths = false;           // fences the file tools to the listed locations
    std::vector<std::string> write_files;  // writable locations
    std::vector<std::string> write_folders;
    std::vector<Uuid> pre_attached_chunks;
    std::vector<Uuid> added_skill_ids;
};
MORVEX_RECORD(CreateConversationRequest);

// A symbol in a file, named by the user in a message.
struct InvokedSymbol {
    std::string file_path;
    std::string name;
};
MORVEX_RECORD(InvokedSymbol);

// POST /api/agent/conversations/{id}/message.
struct SendMessageRequest {
    std::string message;
    std::vector<std::string> fs_roots;
    std::vector<std::string> fs_write_roots;
    std::vector<std::string> pinned_file_paths;
    std::vector<std::string> pinned_directory_paths;
    std::optional<std::string> invoked_skill_name;
    std::optional<std::string> invoked_protocol_name;
    std::optional<Uuid> invoked_entity_type_id;
    std::optional<Uuid> invoked_row_id;
    std::optional<Uuid> invoked_file_template_id;
    std::optional<Uuid> invoked_workflow_id;
    std::vector<InvokedSymbol> invoked_symbols;
    std::vector<Uuid> attached_chunks;
    bool auto_approve = false;
    bool auto_continue = false;
    std::vector<Uuid> resolved_change_ids;
    std::vector<Uuid> resolved_command_ids;
};
MORVEX_RECORD(SendMessageRequest);

// POST /api/agent/conversations/{id}/extend-scope.
struct ExtendScopeRequest {
    std::vector<Uuid> entity_type_ids;
    ScopeAccessMode mode = ScopeAccessMode::ReadWrite;
};
MORVEX_RECORD(ExtendScopeRequest);

// PATCH /api/agent/conversations/{id}/scope.
struct SetScopeModeRequest {
    Uuid entity_type_id;
    ScopeAccessMode mode = ScopeAccessMode::ReadWrite;
};
MORVEX_RECORD(SetScopeModeRequest);

// POST /api/agent/conversations/{id}/launcher.
struct ApplyLauncherRequest {
    Uuid launcher_id;
};
MORVEX_RECORD(ApplyLauncherRequest);

// A limit that is absent (leave as is), null (back to the built-in default)
// or a value.
using LimitUpdate = std::optional<std::optional<std::int32_t>>;

// One cell of the loop-limit matrix of model kind and conversation class.
struct LoopLimitProfileUpdate {
    std::string model_kind;
    std::string conversation_class;
    LimitUpdate max_iterations;
    LimitUpdate max_same_tool_same_input;
    LimitUpdate stuck_cap;
    LimitUpdate max_consecutive_tool_errors;
};
MORVEX_RECORD(LoopLimitProfileUpdate);

// PUT /api/settings/agent-defaults.
struct UpdateAgentDefaultsRequest {
    std::optional<std::vector<std::string>> default_enabled_tools;
    std::optional<Uuid> default_preset_id;
    std::optional<Uuid> default_persona_id;
    std::optional<std::vector<std::string>> default_fs_roots;
    std::optional<std::vector<LoopLimitProfileUpdate>> loop_limits;
};
MORVEX_RECORD(UpdateAgentDefaultsRequest);

// Workflow runs.

// The tag occurrence that fires a tag-triggered run.
struct TagTriggeredInput {
    std::string file_path;
    std::uint32_t line_number = 0;
    std::string line_text;
    std::string tag;
};
MORVEX_RECORD(TagTriggeredInput);

// POST /api/automation/workflows/{id}/run; `{}` is a complete body.
struct RunUnifiedWorkflowRequest {
    std::optional<RunInputSpec> input;
    std::optional<std::vector<std::string>> fs_roots;
    std::optional<std::vector<std::string>> fs_write_roots;
    std::optional<ConcurrencyMode> concurrency;
    std::optional<TagTriggeredInput> tag_input;
    std::optional<bool> is_dry_run;
    std::optional<std::string> model_id;
    std::optional<bool> require_approval;
    std::optional<std::vector<EndOfRunRowUpdate>> end_of_run_row_updates;
    std::optional<std::uint64_t> max_input_tokens;
    std::optional<std::uint64_t> max_total_tokens;
    std::optional<std::uint64_t> max_cost_micro_usd;
};
MORVEX_RECORD(RunUnifiedWorkflowRequest);

// POST /api/automation/runs/{run_id}/revert.
struct RevertRunRequest {
    std::vector<std::string> allowed_fs_write_roots;  // folder locations
};
MORVEX_RECORD(RevertRunRequest);

struct FrontmatterQuery {
    std::vector<FrontmatterPredicate> predicates;
    FrontmatterCombinator combinator = FrontmatterCombinator::And;
};
MORVEX_RECORD(FrontmatterQuery);

// Definitions and row queries.

struct CreateWorkflowStepRequest {
    Uuid template_id;
    std::int32_t step_order = 0;
};
MORVEX_RECORD(CreateWorkflowStepRequest);

// POST /api/orchestration/workflows.
struct CreateWorkflowRequest {
    std::string name;
    std::optional<std::string> description;
    std::vector<CreateWorkflowStepRequest> steps;
};
MORVEX_RECORD(CreateWorkflowRequest);

// PATCH /api/orchestration/workflows/{id}: only what is given changes.
struct UpdateWorkflowRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::vector<CreateWorkflowStepRequest>> steps;
};
MORVEX_RECORD(UpdateWorkflowRequest);

struct OutputFieldMapping {
    std::string field_name;
    OutputFieldMappingType mapping_type = OutputFieldMappingType::Static;
    std::optional<nlohmann::json> value;
    std::optional<std::string> source;
};
MORVEX_RECORD(OutputFieldMapping);

// Kept in a schedule's run_overrides column.
struct ScheduleRunOverrides {
    RunInputSpec input;
    std::optional<ConcurrencyMode> concurrency;
    std::optional<std::uint64_t> max_input_tokens;
    std::optional<std::uint64_t> max_total_tokens;
    std::optional<std::uint64_t> max_cost_micro_usd;
};
MORVEX_RECORD(ScheduleRunOverrides);

struct Predicate {
    std::string field;
    Op op = Op::Eq;
    nlohmann::json value;  // null when not given
};
MORVEX_RECORD(Predicate);

struct SortKey {
    std::string field;
    SortDir direction = SortDir::Asc;
};
MORVEX_RECORD(SortKey);

// A row query over one entity type. An empty sort list passes the reader;
// the row-query check demands a sort key.
struct EntityQuery {
    std::vector<Predicate> predicates;
    std::vector<SortKey> sort;
    std::uint64_t limit = 0;
};
MORVEX_RECORD(EntityQuery);

// POST /api/orchestration/schedules/preview-query.
struct PreviewScheduleQueryRequest {
    Uuid entity_type_id;
    EntityQuery query;
};
MORVEX_RECORD(PreviewScheduleQueryRequest);

struct CreateProtocolStepRequest {
    std::string step_name;
    std::optional<std::string> step_description;
    std::int32_t sort_order = 0;
    std::optional<bool> is_optional;
    std::optional<std::string> output_entity_hint;
    std::optional<ProtocolStepKind> step_kind;
    std::optional<std::string> iter_source_slot;
    std::optional<Uuid> linked_protocol_id;
    std::optional<std::uint64_t> depends_on_step_index;
    std::vector<CreateProtocolPromptRequest> prompts;
};
MORVEX_RECORD(CreateProtocolStepRequest);

// POST /api/orchestration/protocols and PUT /api/orchestration/protocols/{id}.
struct CreateProtocolRequest {
    std::string name;
    std::optional<std::string> description;
    ProtocolType protocol_type = ProtocolType::Workflow;
    std::optional<std::string> category;
    std::optional<Uuid> variant_of_protocol_id;
    std::vector<CreateProtocolStepRequest> steps;  // may be empty: the handler decides
};
MORVEX_RECORD(CreateProtocolRequest);

}  // namespace orvel_backend::models
