#include "workspace/file_template.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(FileTemplate,
    required("template_id", &R::template_id),
    required("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    required("body", &R::body),
    optional("file_extension", &R::file_extension),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

MORVEX_STYLED_RECORD_FIELDS(CreateFileTemplateRequest, record::kCompleteArray,
    required("name", &R::name),
    optional("description", &R::description),
    required("body", &R::body),
    optional("file_extension", &R::file_extension))

MORVEX_STYLED_RECORD_FIELDS(UpdateFileTemplateRequest, record::kCompleteArray,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("body", &R::body),
    optional("file_extension", &R::file_extension))

// clang-format on

}  // namespace orvel_backend::models
