#pragma once

// The one admission gate of the backend for long LLM and embedding
// workloads. A workload registers a queued row of `processes` (enqueue),
// waits in acquire until the gate admits it, and holds the returned
// GatePermit while it uses the model; dropping the permit gives the slot back
// and records how the workload ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "processes/process_records.hpp"
#include "processes/running_turns.hpp"

namespace orvel_backend::services::process_gate {

using models::ProcessGateSettings;
using models::ProcessKind;

enum class ModelType { Llm, Embedding };
// "embedding" is the embedding type; any other text is the chat type.
ModelType model_type_from(std::string_view text);

// The final state a released permit records.
enum class PermitOutcome { Done, Failed, Paused };

struct GateOptions {
    // The local model server that holds the chat model: Ollama's own address.
    std::string chat_model_server = "http://localhost:11434";
    // The longest a waiter sleeps without a wake-up before it looks again: it
    // covers rows changed outside the gate.
    std::chrono::milliseconds recheck_interval = std::chrono::seconds(30);
};

struct NewProcess {
    Uuid user_id;
    ProcessKind kind = ProcessKind::Conversation;
    std::optional<Uuid> object_id;
    std::string label;
    std::optional<std::string> model_name;
    std::optional<nlohmann::json> detail;
};

inline constexpr std::string_view kLoadFailure = "ProcessGate failed to load — DB migration may not have run";
// What a row whose workload was gone at start-up records.
inline constexpr std::string_view kInterruptedByRestart = "Interrupted by server restart";
// What a queued row records when its waiter gives up before admission.
inline constexpr std::string_view kAbandonedWait = "Left the queue: its workload stopped waiting";

class ProcessGate;

// The proof of admission, owned by the admitted workload. Destroy it after
// the workload has given back its own pooled connections: the final write
// takes one.
class GatePermit {
public:
    GatePermit(GatePermit&& other) noexcept;
    GatePermit& operator=(GatePermit&&) = delete;
    GatePermit(const GatePermit&) = delete;
    ~GatePermit();

    const Uuid& process_id() const { return process_id_; }
    void set_outcome(PermitOutcome outcome) { outcome_ = outcome; }

private:
    friend class ProcessGate;
    GatePermit(std::shared_ptr<ProcessGate> gate, db::Pool pool, const Uuid& process_id)
        : gate_(std::move(gate)), pool_(std::move(pool)), process_id_(process_id) {}

    std::shared_ptr<ProcessGate> gate_;  // none once moved from
    db::Pool pool_;
    Uuid process_id_;
    PermitOutcome outcome_ = PermitOutcome::Done;
};

class ProcessGate : public std::enable_shared_from_this<ProcessGate> {
public:
    explicit ProcessGate(std::int32_t concurrency_limit, GateOptions options = {});

    // How many gated workloads may run at once (at least 1), and how many do.
    std::int32_t admissions() const;
    std::int32_t admitted() const;
    // A new limit takes effect at once: waiters look again, and slots above
    // a lowered limit retire as their permits are dropped.
    void set_admissions(std::int32_t concurrency_limit);

    // Every waiter looks at the queue again.
    void wake_all();

    // Registers a queued workload; its priority and model type follow from
    // its kind. Wakes the waiters.
    Result<Uuid> enqueue(const db::Pool& pool, const NewProcess& process);

    // Waits until the queued row may run (the head of the queue when
    // priorities are on, and a free slot), marks it running and hands out
    // the permit. A row that leaves the queue meanwhile (a stop) ends the
    // wait with a bad request naming its status; an unknown row is not
    // found. When the wait ends any other way (the stop token, a database
    // failure) the row, if still queued, is failed so that it never blocks
    // the queue.
    Result<GatePermit> acquire(const db::Pool& pool, const Uuid& process_id, std::stop_token stop = {});

    RunningTurns& running_turns() { return running_turns_; }
    const GateOptions& options() const { return options_; }

    // The type of the workload admitted last; none before the first.
    std::optional<ModelType> current_model_type() const;
    void record_model_type(ModelType type);

private:
    friend class GatePermit;
    bool try_take_slot();
    void return_slot();
    std::uint64_t generation() const;
    // False when the stop token ended the wait.
    bool wait_for_change(std::uint64_t seen, std::stop_token stop);
    Result<GatePermit> admit(const db::Pool& pool, const Uuid& process_id);
    void finish(const db::Pool& pool, const Uuid& process_id, PermitOutcome outcome);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t generation_ = 0;  // moves on with every wake-up
    std::int32_t limit_;
    std::int32_t held_ = 0;
    std::optional<ModelType> model_type_;
    GateOptions options_;
    RunningTurns running_turns_;
};

// Reads the settings row; a missing row or an unreadable column is an error.
Result<ProcessGateSettings> load_settings(const db::Pool& pool);

// Builds the gate at start-up: reads the settings and fails every row whose
// workload an earlier run of the program left behind (queued, running,
// stopping or delegating: nothing waits for them any more). Any failure comes
// back as an internal error whose text starts with kLoadFailure, followed by
// ": " and the underlying error's debug form.
Result<std::shared_ptr<ProcessGate>> load(const db::Pool& pool, GateOptions options = {});

}  // namespace orvel_backend::services::process_gate
