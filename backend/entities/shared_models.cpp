#include "entities/shared_models.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(McpServer,
    required("mcp_server_id", &R::mcp_server_id),
    required("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    required("transport", &R::transport),
    optional("url", &R::url),
    optional("command", &R::command),
    required("args", &R::args),
    required("env", &R::env),
    required("headers", &R::headers),
    required("enabled", &R::enabled),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

namespace mcp_server {
std::string default_transport() { return "stdio"; }
}  // namespace mcp_server

MORVEX_RECORD_FIELDS(ContextSnapshotSummary,
    required("snapshot_id", &R::snapshot_id),
    required("session_id", &R::session_id),
    required("turn_id", &R::turn_id),
    required("iteration", &R::iteration),
    required("captured_at", &R::captured_at),
    required("model", &R::model),
    optional("cache_checkpoint_index", &R::cache_checkpoint_index),
    optional("within_turn_cache_index", &R::within_turn_cache_index),
    required("est_system_tokens", &R::est_system_tokens),
    required("est_tools_tokens", &R::est_tools_tokens),
    required("est_messages_tokens", &R::est_messages_tokens),
    required("est_total_tokens", &R::est_total_tokens),
    required("collapsed_blocks", &R::collapsed_blocks),
    required("collapsed_chars", &R::collapsed_chars),
    optional("actual_input_tokens", &R::actual_input_tokens),
    optional("actual_output_tokens", &R::actual_output_tokens),
    optional("actual_cache_creation_tokens", &R::actual_cache_creation_tokens),
    optional("actual_cache_read_tokens", &R::actual_cache_read_tokens),
    optional("stop_reason", &R::stop_reason),
    optional("completed_at", &R::completed_at),
    required("capture_version", &R::capture_version),
    required("tools_digest", &R::tools_digest))

MORVEX_RECORD_FIELDS(SetActiveLocalProviderRequest,
    optional("id", &R::id))

MORVEX_ENUM_VALUES(ScopeMode, {None, "none"}, {Read, "read"}, {Write, "write"}, {ReadWrite, "read_write"})

MORVEX_ENUM_VALUES(FieldTransform, {AsIs, "as_is"}, {ToString, "to_string"}, {ToNumber, "to_number"},
                   {Clear, "clear"}, {NumberToDurationHours, "number_to_duration_hours"},
                   {NumberToDurationMinutes, "number_to_duration_minutes"}, {Multiply, "multiply"},
                   {Divide, "divide"}, {Template, "template"})

MORVEX_RECORD_FIELDS(MigrateFieldRequest,
    required("field_name", &R::field_name),
    required("transform", &R::transform),
    optional("transform_param", &R::transform_param))

// clang-format on

}  // namespace orvel_backend::models
