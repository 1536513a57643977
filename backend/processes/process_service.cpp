#include "processes/process_service.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace orvel_backend::services::process_service {
namespace {

using models::UtcTime;

constexpr std::string_view kLogTarget = "orvel_backend::services::process_service";
constexpr std::string_view kNotFound = "not found";

// Timestamps leave the database as microseconds since the epoch. The
// director's session of a delegated conversation comes from the agent
// sessions, which this schema does not hold yet: it reads as null until then.
constexpr std::string_view kRecordSelect =
    "SELECT p.process_id, p.user_id, p.kind, p.status, p.object_id, p.label, p.priority, p.model_type, "
    "p.model_name, (extract(epoch FROM p.enqueued_at) * 1000000)::int8 AS enqueued_at, "
    "(extract(epoch FROM p.started_at) * 1000000)::int8 AS started_at, "
    "(extract(epoch FROM p.stopped_at) * 1000000)::int8 AS stopped_at, p.error, p.detail, "
    "NULL::uuid AS parent_object_id FROM processes p ";

Result<std::optional<UtcTime>> optional_time(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index) return std::unexpected(AppError::internal(fmt::format("no column {}", column)));
    if (row.is_null(*index)) return std::optional<UtcTime>();
    return std::optional<UtcTime>(UtcTime(std::chrono::microseconds(TRY(row.int64(*index)))));
}

Result<ProcessRecord> record_from_row(const db::Row& row) {
    ProcessRecord record;
    record.process_id = TRY(row.uuid("process_id"));
    record.user_id = TRY(row.uuid("user_id"));
    record.kind = TRY(row.text("kind"));
    record.status = TRY(row.text("status"));
    record.object_id = TRY(row.opt_uuid("object_id"));
    record.label = TRY(row.text("label"));
    record.priority = TRY(row.int32("priority"));
    record.model_type = TRY(row.text("model_type"));
    record.model_name = TRY(row.opt_text("model_name"));
    record.enqueued_at = UtcTime(std::chrono::microseconds(TRY(row.int64("enqueued_at"))));
    record.started_at = TRY(optional_time(row, "started_at"));
    record.stopped_at = TRY(optional_time(row, "stopped_at"));
    record.error = TRY(row.opt_text("error"));
    record.detail = TRY(row.opt_json("detail"));
    record.parent_object_id = TRY(row.opt_uuid("parent_object_id"));
    return record;
}

}  // namespace

Result<std::vector<ProcessRecord>> list(const db::Pool& pool, const Uuid& user_id) {
    auto settings = TRY(process_gate::load_settings(pool));
    auto conn = TRY(pool.acquire());
    // A delegating conversation still holds its slot: it ranks with running ones.
    auto rows = TRY(conn->execute(
        fmt::format(
            "{}WHERE p.user_id = $1 AND (p.status IN ('queued', 'running', 'paused', 'stopping', "
            "'delegating') "
            "OR p.stopped_at > now() - ($2 || ' minutes')::interval) "
            "ORDER BY CASE p.status WHEN 'running' THEN 0 WHEN 'delegating' THEN 0 WHEN 'paused' THEN 1 "
            "WHEN 'stopping' THEN 2 WHEN 'queued' THEN 3 ELSE 4 END, p.priority, p.enqueued_at",
            kRecordSelect),
        user_id, std::to_string(settings.history_ttl_minutes)));
    std::vector<ProcessRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows.rows()) records.push_back(TRY(record_from_row(row)));
    return records;
}

Result<ProcessRecord> get(const db::Pool& pool, const Uuid& user_id, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt(fmt::format("{}WHERE p.process_id = $1 AND p.user_id = $2", kRecordSelect),
                                   process_id, user_id));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return record_from_row(*row);
}

Result<void> verify_owner(const db::Pool& pool, const Uuid& user_id, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt("SELECT process_id FROM processes WHERE process_id = $1 AND user_id = $2",
                                   process_id, user_id));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    return {};
}

Result<void> pause(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    TRY(conn->execute("UPDATE processes SET status = 'paused' WHERE process_id = $1 AND status = 'running'",
                      process_id));
    return {};
}

Result<void> resume(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id) {
    std::int64_t changed = 0;
    {
        auto conn = TRY(pool.acquire());
        auto result =
            TRY(conn->execute("UPDATE processes SET status = 'queued', enqueued_at = now(), started_at = "
                              "NULL, stopped_at = NULL, "
                              "error = NULL WHERE process_id = $1 AND status IN ('paused', 'failed')",
                              process_id));
        changed = result.affected();
    }
    if (changed == 0)
        return std::unexpected(AppError::bad_request("Process cannot be resumed (not paused or failed)"));
    gate.wake_all();
    return {};
}

Result<void> stop(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id) {
    {
        auto conn = TRY(pool.acquire());
        TRY(conn->execute(
            "UPDATE processes SET "
            "status = CASE WHEN status = 'queued' THEN 'failed' WHEN status = 'running' THEN 'stopping' "
            "ELSE status END, "
            "stopped_at = CASE WHEN status = 'queued' THEN now() ELSE stopped_at END, "
            "error = CASE WHEN status = 'queued' THEN 'Removed from queue by user' ELSE error END "
            "WHERE process_id = $1 AND status IN ('queued', 'running')",
            process_id));
    }
    gate.wake_all();
    return {};
}

Result<void> stop_immediate(process_gate::ProcessGate& gate, const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt("SELECT kind FROM processes WHERE process_id = $1", process_id));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFound)));
    auto kind = TRY(row->text("kind"));
    if (kind != "conversation")
        return std::unexpected(AppError::bad_request(
            fmt::format("stop-immediate is only supported for Conversation processes, not '{}'", kind)));
    gate.running_turns().stop_process(process_id);
    auto failed = conn->execute(
        "UPDATE processes SET status = 'failed', stopped_at = now(), error = 'Stopped immediately by user' "
        "WHERE process_id = $1 AND status IN ('running', 'stopping')",
        process_id);
    // The turn was already asked to end; its release records the end instead.
    if (!failed)
        log::warn(kLogTarget, "Could not mark process {} stopped: {}", process_id.to_string(),
                  failed.error().fmt());
    return {};
}

Result<models::ProcessGateSettings> update_settings(process_gate::ProcessGate& gate, const db::Pool& pool,
                                                    const models::UpdateProcessGateSettings& change) {
    auto stored = TRY(process_gate::load_settings(pool));
    auto merged = TRY(models::merge_settings(stored, change));
    models::ProcessGateSettings saved;
    {
        auto conn = TRY(pool.acquire());
        auto row = TRY(conn->query_one(
            "UPDATE process_gate_settings SET concurrency_limit = $1, priority_enabled = $2, "
            "history_ttl_minutes = $3, default_row_concurrency = $4 WHERE id = 1 "
            "RETURNING concurrency_limit, priority_enabled, history_ttl_minutes, default_row_concurrency",
            merged.concurrency_limit, merged.priority_enabled, merged.history_ttl_minutes,
            merged.default_row_concurrency));
        saved.concurrency_limit = TRY(row.int32("concurrency_limit"));
        saved.priority_enabled = TRY(row.boolean("priority_enabled"));
        saved.history_ttl_minutes = TRY(row.int32("history_ttl_minutes"));
        saved.default_row_concurrency = TRY(row.json("default_row_concurrency"));
    }
    // The new limit governs the running gate at once; waiters look again.
    if (saved.concurrency_limit != gate.admissions()) gate.set_admissions(saved.concurrency_limit);
    return saved;
}

}  // namespace orvel_backend::services::process_service
