#include "files/tag_binding_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(TagWorkflowBinding, required("binding_id", &R::binding_id),
                     required("user_id", &R::user_id), required("tag", &R::tag),
                     required("workflow_id", &R::workflow_id), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at), optional("deleted_at", &R::deleted_at))

MORVEX_RECORD_FIELDS(TagBindingWithWorkflow, required("binding_id", &R::binding_id),
                     required("user_id", &R::user_id), required("tag", &R::tag),
                     required("workflow_id", &R::workflow_id), required("workflow_name", &R::workflow_name),
                     required("workflow_execution_mode", &R::workflow_execution_mode),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(IgnoredTag, required("user_id", &R::user_id), required("tag", &R::tag),
                     required("ignored_at", &R::ignored_at))

MORVEX_RECORD_FIELDS(CreateTagBindingRequest, required("tag", &R::tag),
                     required("workflow_id", &R::workflow_id))

MORVEX_RECORD_FIELDS(UpdateTagBindingRequest, required("workflow_id", &R::workflow_id))

MORVEX_RECORD_FIELDS(AddIgnoredTagRequest, required("tag", &R::tag))

}  // namespace orvel_backend::models
