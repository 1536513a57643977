#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::process_gate {

// The single row (id 1) of process_gate_settings, as stored: nothing is
// clamped when it is read.
struct ProcessGateSettings {
    std::int32_t concurrency_limit = 1;
    bool priority_enabled = true;
    std::int32_t history_ttl_minutes = 30;
    nlohmann::json default_row_concurrency;  // a ConcurrencyMode value as stored
};

// Reads the settings row; a missing row or an unreadable column is an error.
Result<ProcessGateSettings> load_settings(const db::Pool& pool);

// The one admission gate of the backend for LLM and embedding workloads,
// shared by reference counting. Its number of admissions is fixed when it is
// built; it holds no pool, every operation is given one.
class ProcessGate {
public:
    ProcessGate(std::int32_t admissions, std::int32_t history_ttl_minutes)
        : admissions_(admissions), history_ttl_minutes_(history_ttl_minutes) {}

    // How many gated workloads may run at once (at least 1).
    std::int32_t admissions() const { return admissions_; }
    std::int32_t history_ttl_minutes() const { return history_ttl_minutes_; }

private:
    std::int32_t admissions_;
    std::int32_t history_ttl_minutes_;
};

inline constexpr std::string_view kLoadFailure = "ProcessGate failed to load — DB migration may not have run";

// Builds the gate at start-up: reads the settings, fails every workload that
// an earlier run of the program left running or stopping, and creates the
// gate. Any failure comes back as an internal error whose text starts with
// kLoadFailure, followed by ": " and the underlying error's debug form.
Result<std::shared_ptr<ProcessGate>> load(const db::Pool& pool);

}  // namespace orvel_backend::services::process_gate
