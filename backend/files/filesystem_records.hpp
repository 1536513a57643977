#pragma once

// Request bodies of the filesystem routes.

#include <string>
#include <vector>

#include "core/record.hpp"

namespace orvel_backend::models {

// POST /api/filesystem/uid/referencing-rows.
struct ReferencingRowsRequest {
    std::vector<std::string> roots;
    std::string path;
};
MORVEX_RECORD(ReferencingRowsRequest);

}  // namespace orvel_backend::models
