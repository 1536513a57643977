#include "processes/process_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/log.hpp"
#include "processes/local_model_switch.hpp"

namespace orvel_backend::services::process_gate {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::services::process_gate";

Result<void> fail_orphaned_workloads(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    TRY(
        conn->execute("UPDATE processes SET status = 'failed', stopped_at = now(), error = $1 "
                      "WHERE status IN ('queued', 'running', 'stopping', 'delegating')",
                      kInterruptedByRestart));
    return {};
}

Result<std::shared_ptr<ProcessGate>> build(const db::Pool& pool, GateOptions options) {
    auto settings = TRY(load_settings(pool));
    TRY(fail_orphaned_workloads(pool));
    return std::make_shared<ProcessGate>(settings.concurrency_limit, std::move(options));
}

// The status of the row; none when there is no such row.
Result<std::optional<std::string>> read_status(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt("SELECT status FROM processes WHERE process_id = $1", process_id));
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(TRY(row->text("status")));
}

Result<bool> is_head_of_queue(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt(
        "SELECT process_id FROM processes WHERE status = 'queued' ORDER BY priority, enqueued_at LIMIT 1"));
    return row && TRY(row->uuid("process_id")) == process_id;
}

Result<std::optional<std::string>> read_model_type(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto row = TRY(conn->query_opt("SELECT model_type FROM processes WHERE process_id = $1", process_id));
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(TRY(row->text("model_type")));
}

// False when the row is no longer queued.
Result<bool> mark_running(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    auto marked =
        TRY(conn->execute("UPDATE processes SET status = 'running', started_at = now() WHERE process_id = $1 "
                          "AND status = 'queued'",
                          process_id));
    return marked.affected() == 1;
}

AppError left_queue(const Uuid& process_id, std::string_view status) {
    return AppError::bad_request(
        fmt::format("Process {} left queue before acquire (status={})", process_id.to_string(), status));
}

Result<void> fail_abandoned(const db::Pool& pool, const Uuid& process_id) {
    auto conn = TRY(pool.acquire());
    TRY(
        conn->execute("UPDATE processes SET status = 'failed', stopped_at = now(), error = $2 "
                      "WHERE process_id = $1 AND status = 'queued'",
                      process_id, kAbandonedWait));
    return {};
}

// Fails the row of a wait that ended without admission, unless it already
// left the queue; then the queue moves on at once.
class QueueExit {
public:
    QueueExit(ProcessGate& gate, const db::Pool& pool, const Uuid& process_id)
        : gate_(gate), pool_(pool), process_id_(process_id) {}
    QueueExit(const QueueExit&) = delete;
    ~QueueExit() {
        if (!armed_) return;
        if (auto failed = fail_abandoned(pool_, process_id_); !failed)
            log::warn(kLogTarget, "Could not take process {} out of the queue: {}", process_id_.to_string(),
                      failed.error().fmt());
        gate_.wake_all();
    }
    void disarm() { armed_ = false; }

private:
    ProcessGate& gate_;
    const db::Pool& pool_;
    Uuid process_id_;
    bool armed_ = true;
};

}  // namespace

ModelType model_type_from(std::string_view text) {
    return text == "embedding" ? ModelType::Embedding : ModelType::Llm;
}

GatePermit::GatePermit(GatePermit&& other) noexcept
    : gate_(std::move(other.gate_)),
      pool_(other.pool_),
      process_id_(other.process_id_),
      outcome_(other.outcome_) {}

GatePermit::~GatePermit() {
    if (!gate_) return;
    // The slot is free before the write, so that the write never delays the next workload.
    gate_->return_slot();
    gate_->finish(pool_, process_id_, outcome_);
}

ProcessGate::ProcessGate(std::int32_t concurrency_limit, GateOptions options)
    : limit_(std::max(1, concurrency_limit)), options_(std::move(options)) {}

std::int32_t ProcessGate::admissions() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

std::int32_t ProcessGate::admitted() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void ProcessGate::set_admissions(std::int32_t concurrency_limit) {
    {
        std::lock_guard lock(mutex_);
        limit_ = std::max(1, concurrency_limit);
    }
    wake_all();
}

void ProcessGate::wake_all() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

std::optional<ModelType> ProcessGate::current_model_type() const {
    std::lock_guard lock(mutex_);
    return model_type_;
}

void ProcessGate::record_model_type(ModelType type) {
    std::lock_guard lock(mutex_);
    model_type_ = type;
}

bool ProcessGate::try_take_slot() {
    std::lock_guard lock(mutex_);
    if (held_ >= limit_) return false;
    ++held_;
    return true;
}

void ProcessGate::return_slot() {
    std::lock_guard lock(mutex_);
    --held_;
}

std::uint64_t ProcessGate::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool ProcessGate::wait_for_change(std::uint64_t seen, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + options_.recheck_interval;
    changed_.wait_until(lock, stop, deadline, [&] { return generation_ != seen; });
    return !stop.stop_requested();
}

Result<Uuid> ProcessGate::enqueue(const db::Pool& pool, const NewProcess& process) {
    auto conn = TRY(pool.acquire());
    auto row =
        TRY(conn->query_one("INSERT INTO processes (user_id, kind, status, object_id, label, priority, "
                            "model_type, model_name, detail) "
                            "VALUES ($1, $2, 'queued', $3, $4, $5, $6, $7, $8) RETURNING process_id",
                            process.user_id, models::to_string(process.kind), process.object_id,
                            process.label, models::priority_of(process.kind),
                            models::model_type_of(process.kind), process.model_name, process.detail));
    auto process_id = TRY(row.uuid("process_id"));
    wake_all();
    return process_id;
}

Result<GatePermit> ProcessGate::acquire(const db::Pool& pool, const Uuid& process_id, std::stop_token stop) {
    QueueExit exit(*this, pool, process_id);
    auto settings = TRY(load_settings(pool));
    for (;;) {
        // Taken before the checks, so that a wake-up during them is not lost.
        auto seen = generation();
        auto status = TRY(read_status(pool, process_id));
        if (!status) {
            exit.disarm();
            return std::unexpected(AppError::not_found("not found"));
        }
        if (*status != "queued") {
            exit.disarm();
            return std::unexpected(left_queue(process_id, *status));
        }
        bool may_run = !settings.priority_enabled || TRY(is_head_of_queue(pool, process_id));
        if (may_run && try_take_slot()) break;
        if (!wait_for_change(seen, stop))
            return std::unexpected(AppError::bad_request(
                fmt::format("Process {} stopped waiting before admission", process_id.to_string())));
    }
    auto permit = admit(pool, process_id);
    if (permit || permit.error().kind() == error::ErrorKind::BadRequest) exit.disarm();
    return permit;
}

// Holding a slot: switch the local model server if the type of work
// changes, then mark the row running, but only if it is still queued, so
// that a stop that came meanwhile wins.
Result<GatePermit> ProcessGate::admit(const db::Pool& pool, const Uuid& process_id) {
    auto give_back = [&](AppError error) -> Result<GatePermit> {
        return_slot();
        wake_all();
        return std::unexpected(std::move(error));
    };
    auto model_type = read_model_type(pool, process_id);
    if (!model_type) return give_back(model_type.error());
    if (*model_type) switch_local_model(*this, pool, model_type_from(**model_type));

    auto marked = mark_running(pool, process_id);
    if (!marked) return give_back(marked.error());
    if (!*marked) {
        auto status = read_status(pool, process_id);
        if (!status) return give_back(status.error());
        if (!*status) return give_back(AppError::not_found("not found"));
        return give_back(left_queue(process_id, **status));
    }
    // The next row in line is the head now.
    wake_all();
    return GatePermit(shared_from_this(), pool, process_id);
}

void ProcessGate::finish(const db::Pool& pool, const Uuid& process_id, PermitOutcome outcome) {
    static constexpr std::string_view kFinal =
        "UPDATE processes SET status = $2, stopped_at = now() "
        "WHERE process_id = $1 AND status NOT IN ('done', 'failed')";
    static constexpr std::string_view kPaused =
        "UPDATE processes SET status = 'paused' WHERE process_id = $1 AND status NOT IN ('done', 'failed', "
        "'paused')";
    auto write = [&]() -> Result<void> {
        auto conn = TRY(pool.acquire());
        if (outcome == PermitOutcome::Paused) {
            TRY(conn->execute(kPaused, process_id));
        } else {
            TRY(conn->execute(kFinal, process_id, outcome == PermitOutcome::Done ? "done" : "failed"));
        }
        return {};
    };
    // One retry: a row left running would look alive for good.
    auto written = write();
    if (!written) written = write();
    if (!written)
        log::error(kLogTarget, "Could not record the end of process {}: {}", process_id.to_string(),
                   written.error().fmt());
    wake_all();
}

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

Result<std::shared_ptr<ProcessGate>> load(const db::Pool& pool, GateOptions options) {
    auto gate = build(pool, std::move(options));
    if (!gate)
        return std::unexpected(
            AppError::internal(fmt::format("{}: {}", kLoadFailure, gate.error().fmt_debug())));
    return gate;
}

}  // namespace orvel_backend::services::process_gate
