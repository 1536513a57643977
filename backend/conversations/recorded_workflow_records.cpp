#include "conversations/recorded_workflow_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(AgentWorkflow, required("workflow_id", &R::workflow_id),
                     required("user_id", &R::user_id), required("name", &R::name),
                     optional("description", &R::description),
                     optional("input_entity_type_id", &R::input_entity_type_id),
                     optional("output_entity_type_id", &R::output_entity_type_id),
                     optional("source_session_id", &R::source_session_id), required("steps", &R::steps),
                     required("require_approval", &R::require_approval), required("status", &R::status),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(UpdateWorkflowRequest, optional("name", &R::name),
                     optional("description", &R::description), optional("steps", &R::steps))

MORVEX_RECORD_FIELDS(PromotedWorkflow, required("workflow_id", &R::workflow_id),
                     required("user_id", &R::user_id), required("name", &R::name),
                     optional("description", &R::description),
                     optional("derived_from_session_id", &R::derived_from_session_id),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(RunWorkflowResponse, required("runs", &R::runs),
                     required("session_ids", &R::session_ids), required("status", &R::status))

MORVEX_ENUM_VALUES(ChangeVerification, {Keep, "keep"}, {Clear, "clear"})

MORVEX_RECORD_FIELDS(ChangeDecisionRequest, required("change_id", &R::change_id),
                     defaulted("verification_action", &R::verification_action, ChangeVerification::Keep))

MORVEX_RECORD_FIELDS(ChangeRejection, required("change_id", &R::change_id), required("status", &R::status))

MORVEX_RECORD_FIELDS(LauncherSubjectRef, required("scope_kind", &R::scope_kind),
                     required("scope_id", &R::scope_id), required("is_default", &R::is_default))

MORVEX_RECORD_FIELDS(Launcher, required("launcher_id", &R::launcher_id), required("user_id", &R::user_id),
                     required("name", &R::name), required("persona_id", &R::persona_id),
                     optional("tool_preset_id", &R::tool_preset_id),
                     required("input_folders", &R::input_folders),
                     required("scope_to_paths", &R::scope_to_paths),
                     required("write_folders", &R::write_folders),
                     optional("default_model", &R::default_model),
                     optional("default_provider_kind", &R::default_provider_kind),
                     optional("default_cloud_provider", &R::default_cloud_provider),
                     optional("default_local_provider_id", &R::default_local_provider_id),
                     required("added_skills", &R::added_skills), required("is_built_in", &R::is_built_in),
                     required("subjects", &R::subjects), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at),
                     optional("relevance", &R::relevance).omit_when_absent())

MORVEX_RECORD_FIELDS(LauncherOffers, required("launchers", &R::launchers))

MORVEX_RECORD_FIELDS(ApplyLauncherResponse, required("status", &R::status),
                     required("launcher_id", &R::launcher_id), required("launcher_name", &R::launcher_name),
                     required("persona_id", &R::persona_id), optional("preset_id", &R::preset_id),
                     optional("enabled_tools", &R::enabled_tools),
                     required("input_entity_type_ids", &R::input_entity_type_ids),
                     required("input_folders", &R::input_folders),
                     required("write_folders", &R::write_folders),
                     required("scope_to_paths", &R::scope_to_paths), required("model", &R::model),
                     optional("provider_kind", &R::provider_kind))

}  // namespace orvel_backend::models
