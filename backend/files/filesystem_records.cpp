#include "files/filesystem_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ReferencingRowsRequest, required("roots", &R::roots), required("path", &R::path))

}  // namespace orvel_backend::models
