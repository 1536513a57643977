#pragma once

// A user's tag bindings (tag → tag-triggered workflow, at most one active
// binding per tag) and ignored tags. Every tag that comes in is normalised
// first; tags are then compared exactly, letter case included.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "files/tag_binding_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::tag_binding_service {

inline constexpr std::string_view kEmptyTag = "tag must not be empty";
inline constexpr std::string_view kTagStart = "tag must start with a letter (a-z, A-Z)";
inline constexpr std::string_view kTagCharacters = "tag may only contain letters, digits, and underscores";

// The tag as stored: Unicode white space trimmed from both ends, then one
// leading "#" removed; the rest must start with an ASCII letter and hold only
// ASCII letters, digits and "_". Letter case is kept. The error is one of the
// three messages above.
std::expected<std::string, std::string_view> normalize_tag(std::string_view text);

// Active bindings with their workflow's name and mode, ordered by tag.
Result<std::vector<models::TagBindingWithWorkflow>> list_bindings(const db::Pool& pool, UserId user);

// Binds the normalised tag to a tag-triggered workflow of the user.
// 400 with the normalisation message or the workflow check's; 409 "Tag #{}
// is already bound. ..." when the tag has an active binding.
Result<models::TagWorkflowBinding> create_binding(const db::Pool& pool, UserId user, std::string_view tag,
                                                  const Uuid& workflow_id);

// Points an active binding at another workflow; the workflow is checked
// before the binding is looked up. 404 "not found" for no active binding of
// the user.
Result<models::TagWorkflowBinding> update_binding(const db::Pool& pool, UserId user, const Uuid& binding_id,
                                                  const Uuid& workflow_id);

// Marks an active binding removed (the row stays); 404 "not found" when
// there is none.
Result<void> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id);

// Succeeds when the workflow is the user's and its execution mode is
// "tag_triggered"; otherwise 400 "Workflow {} not found" or the message that
// names its mode.
Result<void> require_tag_triggered_workflow(const db::Pool& pool, UserId user, const Uuid& workflow_id);

// The user's ignored tags, ordered by tag.
Result<std::vector<models::IgnoredTag>> list_ignored_tags(const db::Pool& pool, UserId user);

// Ignores the normalised tag; ignoring it again keeps the stored row (and
// its `ignored_at`) and answers it.
Result<models::IgnoredTag> ignore_tag(const db::Pool& pool, UserId user, std::string_view tag);

// Stops ignoring the normalised tag; 404 "not found" when it was not ignored.
Result<void> unignore_tag(const db::Pool& pool, UserId user, std::string_view tag);

// Whether a database error says the workflows table is missing: until the
// workflows area creates it, there are no workflows to bind or list.
bool is_missing_workflows_table(const AppError& error);

}  // namespace orvel_backend::services::tag_binding_service
