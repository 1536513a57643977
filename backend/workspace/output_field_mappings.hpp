#pragma once

// Applying a template's output field mappings to a row its output produces:
// fixed values, copies of the run's input rows' fields and today's date,
// written over what the model answered.

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "workspace/prompt_template.hpp"

namespace orvel_backend::services::unified_workflow_run_service {

// The field values with the mappings applied in list order (a later mapping
// of a field wins). Values that are not an object come back unchanged; a
// mapping that cannot be applied writes nothing. `aliases` are the run's
// input rows under the names its placeholders use; `today` decides
// "current_date" (UTC).
nlohmann::json apply_output_field_mappings(const std::vector<models::OutputFieldMapping>& mappings,
                                           const std::map<std::string, nlohmann::json>& aliases,
                                           nlohmann::json values,
                                           std::chrono::system_clock::time_point today = std::chrono::system_clock::now());

}  // namespace orvel_backend::services::unified_workflow_run_service
