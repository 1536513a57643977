#pragma once

// The bookkeeping writes a workflow run makes to each input row once the
// agent has finished with it (say `is_summarized` = true): which list a run
// carries, and applying it to one row.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::models {

struct EndOfRunRowUpdate {
    std::string column;
    nlohmann::json value;  // null is a value: the field is set to null

    friend bool operator==(const EndOfRunRowUpdate&, const EndOfRunRowUpdate&) = default;
};

// {"column": ..., "value": ...} (further keys ignored) or a two-element
// array [column, value]; none for anything else.
std::optional<EndOfRunRowUpdate> read_end_of_run_row_update(const nlohmann::json& value);
// A JSON array of such records; none when it is not an array or any element
// fails to read.
std::optional<std::vector<EndOfRunRowUpdate>> read_end_of_run_row_updates(const nlohmann::json& value);
// Keys in their declared order: column, then value.
nlohmann::ordered_json to_json(const EndOfRunRowUpdate& update);

}  // namespace orvel_backend::models

namespace orvel_backend::services::end_of_run_row_updates {

using models::EndOfRunRowUpdate;

// The run's list: the request's when it gives one (an empty one too), else
// the workflow configuration's non-empty, readable list under
// "end_of_run_row_updates", else none. Never fails.
std::optional<std::vector<EndOfRunRowUpdate>> resolve_end_of_run_row_updates(
    const std::optional<nlohmann::json>& workflow_config,
    const std::optional<std::vector<EndOfRunRowUpdate>>& given);

// Writes the list into one of the user's rows, later records for a column
// replacing earlier ones. Each column must name a field of the row's type
// that the user may write (not a system-managed one):
// an unknown one refuses the whole list (BadRequest) before anything is
// written. Names reach SQL only as the storage's quoted column identifiers.
Result<void> apply_end_of_run_row_updates(row_storage::DbHandle handle,
                                          const row_storage::TypeStorage& storage, const Uuid& user_id,
                                          const Uuid& row_id, const std::vector<EndOfRunRowUpdate>& updates);

}  // namespace orvel_backend::services::end_of_run_row_updates
