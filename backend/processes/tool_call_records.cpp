#include "processes/tool_call_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ToolCallRecord, required("call_step_id", &R::call_step_id),
                     required("session_id", &R::session_id), optional("session_title", &R::session_title),
                     optional("model", &R::model), required("entry_point", &R::entry_point),
                     required("tool_name", &R::tool_name), required("tool_kind", &R::tool_kind),
                     optional("mcp_server_id", &R::mcp_server_id),
                     optional("mcp_server_name", &R::mcp_server_name), optional("mcp_tool", &R::mcp_tool),
                     optional("run_id", &R::run_id), optional("workflow_id", &R::workflow_id),
                     optional("workflow_name", &R::workflow_name), optional("row_id", &R::row_id),
                     required("created_at", &R::created_at), optional("duration_ms", &R::duration_ms),
                     required("status", &R::status), required("attempt_number", &R::attempt_number),
                     required("chain_root_id", &R::chain_root_id), required("is_retry", &R::is_retry),
                     optional("arguments", &R::arguments), optional("result_content", &R::result_content),
                     optional("tool_use_id", &R::tool_use_id))

MORVEX_RECORD_FIELDS(ToolCallList, required("total", &R::total), required("calls", &R::calls),
                     required("truncated", &R::truncated))

MORVEX_RECORD_FIELDS(ToolCallBreakdown, required("key", &R::key), required("label", &R::label),
                     required("calls", &R::calls), required("error_count", &R::error_count),
                     required("error_rate", &R::error_rate), required("p95_latency_ms", &R::p95_latency_ms))

MORVEX_RECORD_FIELDS(ToolCallStats, required("total_calls", &R::total_calls),
                     required("mcp_calls", &R::mcp_calls), required("error_count", &R::error_count),
                     required("error_rate", &R::error_rate), required("p50_latency_ms", &R::p50_latency_ms),
                     required("p95_latency_ms", &R::p95_latency_ms),
                     required("chains_total", &R::chains_total),
                     required("chains_with_retries", &R::chains_with_retries),
                     required("recovered_chains", &R::recovered_chains),
                     required("hard_failed_chains", &R::hard_failed_chains),
                     required("retry_rate", &R::retry_rate), required("by_server", &R::by_server),
                     required("by_tool", &R::by_tool), required("by_workflow", &R::by_workflow),
                     required("truncated", &R::truncated))

}  // namespace orvel_backend::models
