#pragma once

// Tag bindings and ignored tags on the wire: the stored rows as answered, and
// the request bodies that create and change them.

#include <chrono>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using TagTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of tag_workflow_bindings; `deleted_at` is none while the binding
// is active (always so in the answers).
struct TagWorkflowBinding {
    Uuid binding_id;
    Uuid user_id;
    std::string tag;
    Uuid workflow_id;
    TagTime created_at{};
    TagTime updated_at{};
    std::optional<TagTime> deleted_at;
};
MORVEX_RECORD(TagWorkflowBinding);

// One active binding with its workflow's name and current execution mode.
struct TagBindingWithWorkflow {
    Uuid binding_id;
    Uuid user_id;
    std::string tag;
    Uuid workflow_id;
    std::string workflow_name;
    std::string workflow_execution_mode;
    TagTime created_at{};
    TagTime updated_at{};
};
MORVEX_RECORD(TagBindingWithWorkflow);

// One row of ignored_tags.
struct IgnoredTag {
    Uuid user_id;
    std::string tag;
    TagTime ignored_at{};
};
MORVEX_RECORD(IgnoredTag);

// POST /api/automation/tag-bindings; the tag with or without its "#".
struct CreateTagBindingRequest {
    std::string tag;
    Uuid workflow_id;
};
MORVEX_RECORD(CreateTagBindingRequest);

// PATCH /api/automation/tag-bindings/{id}.
struct UpdateTagBindingRequest {
    Uuid workflow_id;
};
MORVEX_RECORD(UpdateTagBindingRequest);

// POST /api/automation/ignored-tags.
struct AddIgnoredTagRequest {
    std::string tag;
};
MORVEX_RECORD(AddIgnoredTagRequest);

}  // namespace orvel_backend::models
