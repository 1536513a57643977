#pragma once

// The HTTP handlers that read and manage conversations under /api/agent:
// read, rename and archive; steps and the tool-set preview; list and search,
// message hits; snapshots and stored tool results; cost and workers; the
// checklist read and delete; the tool catalogue. Every handler of one
// conversation answers 404 "not found" for a conversation that does not
// exist or is another user's.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

// GET /conversations/{id}
Result<http::Response> get_conversation(http::Request& request, const AppState& state);
// PATCH /conversations/{id}
Result<http::Response> update_conversation(http::Request& request, const AppState& state);
// DELETE /conversations/{id}: archives; the rows stay.
Result<http::Response> delete_conversation(http::Request& request, const AppState& state);
// GET /conversations/{id}/steps
Result<http::Response> list_steps(http::Request& request, const AppState& state);
// POST /conversations/preview
Result<http::Response> preview_conversation(http::Request& request, const AppState& state);
// GET /conversations
Result<http::Response> list_conversations(http::Request& request, const AppState& state);
// GET /conversations/{id}/message-hits
Result<http::Response> search_message_hits(http::Request& request, const AppState& state);
// GET /conversations/{id}/snapshots
Result<http::Response> list_context_snapshots(http::Request& request, const AppState& state);
// GET /conversations/{id}/snapshots/{snapshot_id}
Result<http::Response> get_context_snapshot(http::Request& request, const AppState& state);
// GET /conversations/{id}/snapshots/{snapshot_id}/tools
Result<http::Response> get_context_snapshot_tools(http::Request& request, const AppState& state);
// GET /conversations/{id}/tool-result-blob/{ref_id}
Result<http::Response> get_tool_result_blob(http::Request& request, const AppState& state);
// GET /conversations/{id}/cost
Result<http::Response> get_conversation_cost(http::Request& request, const AppState& state);
// GET /conversations/{id}/workers
Result<http::Response> list_workers(http::Request& request, const AppState& state);
// GET /conversations/{id}/checklist
Result<http::Response> list_checklist(http::Request& request, const AppState& state);
// DELETE /conversations/{id}/checklist/{item_id}
Result<http::Response> delete_checklist_item(http::Request& request, const AppState& state);
// GET /tools/catalog
Result<http::Response> get_tool_catalog(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
