#pragma once

// Reading a user's processes and the requests that steer one: pause, resume,
// stop, stop at once, and the change of the gate's settings.

#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "processes/process_gate.hpp"
#include "processes/process_records.hpp"

namespace orvel_backend::services::process_service {

using models::ProcessRecord;

// The user's unfinished processes and those that stopped within the history
// window, running first, then paused, stopping, queued and finished; by
// priority and enqueue time within each.
Result<std::vector<ProcessRecord>> list(const db::Pool& pool, const Uuid& user_id);

// The user's process; another user's and an unknown one are alike "not found".
Result<ProcessRecord> get(const db::Pool& pool, const Uuid& user_id, const Uuid& process_id);
Result<void> verify_owner(const db::Pool& pool, const Uuid& user_id, const Uuid& process_id);

// Running becomes paused; anything else stays.
Result<void> pause(const db::Pool& pool, const Uuid& process_id);
// Paused or failed goes back to the queue (a bad request otherwise) and the
// waiters look again.
Result<void> resume(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id);
// Queued leaves the queue as failed, running becomes stopping; the waiters
// look again, so a removed row's wait ends at once.
Result<void> stop(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id);
// For conversations only: the turn of exactly this process is asked to end
// and a running or stopping row is failed.
Result<void> stop_immediate(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id);

// Merges the change over the stored settings, stores them and applies a new
// limit to the gate at once.
Result<models::ProcessGateSettings> update_settings(process_gate::ProcessGate& gate, const db::Pool& pool,
                                                    const models::UpdateProcessGateSettings& change);

}  // namespace orvel_backend::services::process_service
