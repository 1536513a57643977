#include "processes/process_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/pool.hpp"

namespace orvel_backend::services::process_gate {
namespace {

// A zero or negative limit (possible only once the table's check is gone)
// still admits one workload, so that gated work can never stall for good.
std::int32_t admissions_for(std::int32_t concurrency_limit) {
    return std::max<std::int32_t>(1, concurrency_limit);
}

Result<void> fail_interrupted_workloads(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    TRY(conn->execute(
        "UPDATE processes SET status = 'failed', stopped_at = now(), error = 'Interrupted by server restart' "
        "WHERE status IN ('running', 'stopping')"));
    return {};
}

Result<std::shared_ptr<ProcessGate>> build(const db::Pool& pool) {
    auto settings = TRY(load_settings(pool));
    auto admissions = admissions_for(settings.concurrency_limit);
    TRY(fail_interrupted_workloads(pool));
    return std::make_shared<ProcessGate>(admissions, settings.history_ttl_minutes);
}

}  // namespace

Result<ProcessGateSettings> load_settings(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_one(
        "SELECT concurrency_limit, priority_enabled, history_ttl_minutes, default_row_concurrency "
        "FROM process_gate_settings WHERE id = 1"));
    // Read by name in declared order, so the first unreadable column gives the error.
    ProcessGateSettings settings;
    settings.concurrency_limit = TRY(row.int32("concurrency_limit"));
    settings.priority_enabled = TRY(row.boolean("priority_enabled"));
    settings.history_ttl_minutes = TRY(row.int32("history_ttl_minutes"));
    settings.default_row_concurrency = TRY(row.json("default_row_concurrency"));
    return settings;
}

Result<std::shared_ptr<ProcessGate>> load(const db::Pool& pool) {
    auto gate = build(pool);
    if (!gate)
        return std::unexpected(
            AppError::internal(fmt::format("{}: {}", kLoadFailure, gate.error().fmt_debug())));
    return gate;
}

}  // namespace orvel_backend::services::process_gate
