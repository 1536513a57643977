#pragma once

// The tag routes under /api/automation: tag bindings, ignored tags and the
// tag scan. Each runs on the request's pool for the authenticated caller.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::tag_bindings {

// GET /tag-bindings: {"data": [TagBindingWithWorkflow]}, ordered by tag.
Result<http::Response> list_bindings(http::Request& request, const AppState& state);
// POST /tag-bindings, body CreateTagBindingRequest: 201 with the binding.
Result<http::Response> create_binding(http::Request& request, const AppState& state);
// PATCH /tag-bindings/{id}, body UpdateTagBindingRequest: the changed binding.
Result<http::Response> update_binding(http::Request& request, const AppState& state);
// DELETE /tag-bindings/{id}: 204; the binding is kept as removed.
Result<http::Response> delete_binding(http::Request& request, const AppState& state);

// GET /ignored-tags: {"data": [IgnoredTag]}, ordered by tag.
Result<http::Response> list_ignored_tags(http::Request& request, const AppState& state);
// POST /ignored-tags, body AddIgnoredTagRequest: 201 with the row, new or kept.
Result<http::Response> add_ignored_tag(http::Request& request, const AppState& state);
// DELETE /ignored-tags/{tag} (percent-decoded, "#" optional): 204.
Result<http::Response> remove_ignored_tag(http::Request& request, const AppState& state);

// POST /tag-scan, body ScanRequest: the tags found under the request's roots,
// which must lie inside the caller's granted read folders (none named: all
// of them).
Result<http::Response> scan_tags(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::tag_bindings
