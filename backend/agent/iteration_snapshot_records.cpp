#include "agent/iteration_snapshot_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ContextSnapshot, required("snapshot_id", &R::snapshot_id),
                     required("session_id", &R::session_id), required("turn_id", &R::turn_id),
                     required("iteration", &R::iteration), required("captured_at", &R::captured_at),
                     required("model", &R::model), required("system_prompt", &R::system_prompt),
                     required("messages", &R::messages), required("tools_digest", &R::tools_digest),
                     optional("tools_full", &R::tools_full),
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
                     optional("stop_reason", &R::stop_reason), optional("completed_at", &R::completed_at),
                     required("capture_version", &R::capture_version))

MORVEX_RECORD_FIELDS(
    ContextSnapshotSummary, required("snapshot_id", &R::snapshot_id), required("session_id", &R::session_id),
    required("turn_id", &R::turn_id), required("iteration", &R::iteration),
    required("captured_at", &R::captured_at), required("model", &R::model),
    optional("cache_checkpoint_index", &R::cache_checkpoint_index),
    optional("within_turn_cache_index", &R::within_turn_cache_index),
    required("est_system_tokens", &R::est_system_tokens), required("est_tools_tokens", &R::est_tools_tokens),
    required("est_messages_tokens", &R::est_messages_tokens),
    required("est_total_tokens", &R::est_total_tokens), required("collapsed_blocks", &R::collapsed_blocks),
    required("collapsed_chars", &R::collapsed_chars),
    optional("actual_input_tokens", &R::actual_input_tokens),
    optional("actual_output_tokens", &R::actual_output_tokens),
    optional("actual_cache_creation_tokens", &R::actual_cache_creation_tokens),
    optional("actual_cache_read_tokens", &R::actual_cache_read_tokens),
    optional("stop_reason", &R::stop_reason), optional("completed_at", &R::completed_at),
    required("capture_version", &R::capture_version), required("tools_digest", &R::tools_digest))

}  // namespace orvel_backend::models
