#pragma once

// The records of gated workloads as they are stored and answered: the kinds,
// one process row, the gate's settings and a change to them.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// What a process is; each kind is stored as its text.
enum class ProcessKind {
    Conversation,
    WorkflowRun,
    Transform,
    RagIndexing,
    SmartIngest,
    Extract,
    SpatialIndexing
};
std::string_view to_string(ProcessKind kind);

// Conversations go ahead of batch work.
std::int32_t priority_of(ProcessKind kind);
// Only the RAG indexer works with an embedding model.
std::string_view model_type_of(ProcessKind kind);

// One row of `processes`, with the director's session of a delegated
// conversation. Every key is always written; absent values as null.
struct ProcessRecord {
    Uuid process_id;
    Uuid user_id;
    std::string kind;
    std::string status;
    std::optional<Uuid> object_id;
    std::string label;
    std::int32_t priority = 10;
    std::string model_type;
    std::optional<std::string> model_name;
    UtcTime enqueued_at;
    std::optional<UtcTime> started_at;
    std::optional<UtcTime> stopped_at;
    std::optional<std::string> error;
    std::optional<nlohmann::json> detail;
    std::optional<Uuid> parent_object_id;
};
MORVEX_RECORD(ProcessRecord);

// The single row (id 1) of process_gate_settings, as stored: nothing is
// clamped when it is read.
struct ProcessGateSettings {
    std::int32_t concurrency_limit = 1;
    bool priority_enabled = true;
    std::int32_t history_ttl_minutes = 30;
    nlohmann::json default_row_concurrency;  // a row-concurrency mode as stored
};
MORVEX_RECORD(ProcessGateSettings);

// A change of the settings: a missing key and null both keep the stored value.
struct UpdateProcessGateSettings {
    std::optional<std::int32_t> concurrency_limit;
    std::optional<bool> priority_enabled;
    std::optional<std::int32_t> history_ttl_minutes;
    std::optional<nlohmann::json> default_row_concurrency;
};
MORVEX_RECORD(UpdateProcessGateSettings);

// The settings after the change: limits below 1 are raised to 1, and a given
// row-concurrency mode must read as one ("Invalid default_row_concurrency: "
// and the reason, or "ParallelBounded.max must be >= 1").
Result<ProcessGateSettings> merge_settings(const ProcessGateSettings& stored,
                                           const UpdateProcessGateSettings& change);

}  // namespace orvel_backend::models
