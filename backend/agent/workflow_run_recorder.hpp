#pragma once

// Records the events of a workflow run's agent turn as steps of the run's
// agent session. The run gives the loop the sending side of a bounded channel
// and runs this recorder on the receiving side as a task of its own; steps are
// written one at a time in event order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_event.hpp"
#include "core/channel.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::unified_workflow_run_service {

inline constexpr std::string_view kRecorderLogTarget =
    "orvel_backend::services::unified_workflow_run_service";
// How many events the loop may run ahead of the recorder's writes.
inline constexpr std::size_t kRunEventChannelCapacity = 256;

using RunEventChannel = Channel<agent::AgentEvent>;

// Drains `events` (the pool copy shares the run's pool) until every sender has closed it and it is empty,
// writing a step for each tool call, tool result, finished turn, error, compaction and sub-agent model usage;
// other events cost nothing. Returns the message of the last error event, the run's error for this input.
// Never fails: a failed step write is logged and recording goes on with the next event.
std::optional<std::string> record_run_events(std::shared_ptr<RunEventChannel> events, db::Pool pool,
                                             Uuid session_id);

}  // namespace orvel_backend::services::unified_workflow_run_service
