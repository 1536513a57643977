#include "processes/process_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ProcessRecord, required("process_id", &R::process_id), required("user_id", &R::user_id),
                     required("kind", &R::kind), required("status", &R::status),
                     optional("object_id", &R::object_id), required("label", &R::label),
                     required("priority", &R::priority), required("model_type", &R::model_type),
                     optional("model_name", &R::model_name), required("enqueued_at", &R::enqueued_at),
                     optional("started_at", &R::started_at), optional("stopped_at", &R::stopped_at),
                     optional("error", &R::error), optional("detail", &R::detail),
                     optional("parent_object_id", &R::parent_object_id))

MORVEX_RECORD_FIELDS(ProcessGateSettings, required("concurrency_limit", &R::concurrency_limit),
                     required("priority_enabled", &R::priority_enabled),
                     required("history_ttl_minutes", &R::history_ttl_minutes),
                     required("default_row_concurrency", &R::default_row_concurrency))

MORVEX_RECORD_FIELDS(UpdateProcessGateSettings, optional("concurrency_limit", &R::concurrency_limit),
                     optional("priority_enabled", &R::priority_enabled),
                     optional("history_ttl_minutes", &R::history_ttl_minutes),
                     optional("default_row_concurrency", &R::default_row_concurrency))

namespace {

constexpr std::array kKindTexts{"conversation", "workflow_run", "transform",       "rag_indexing",
                                "smart_ingest", "extract",      "spatial_indexing"};
constexpr std::string_view kModes = "`sequential`, `parallel_bounded`, `parallel_unbounded`";

std::string json_kind(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.dump());
        case nlohmann::json::value_t::string:
            return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        default:
            return fmt::format("integer `{}`", value.dump());
    }
}

// Reads a row-concurrency mode ({"kind":"sequential"},
// {"kind":"parallel_bounded","max":N}, {"kind":"parallel_unbounded"}); the
// text says why a value is not one. Gives the bound of a bounded mode.
Result<std::optional<std::uint64_t>> read_row_concurrency(const nlohmann::json& value) {
    auto refuse = [](std::string reason) {
        return std::unexpected(AppError::bad_request("Invalid default_row_concurrency: " + reason));
    };
    if (!value.is_object())
        return refuse(fmt::format("invalid type: {}, expected internally tagged enum ConcurrencyMode",
                                  json_kind(value)));
    auto kind = value.find("kind");
    if (kind == value.end()) return refuse("missing field `kind`");
    if (!kind->is_string())
        return refuse(fmt::format("invalid type: {}, expected variant identifier", json_kind(*kind)));
    auto name = kind->get<std::string>();
    if (name == "sequential" || name == "parallel_unbounded") return std::optional<std::uint64_t>();
    if (name != "parallel_bounded")
        return refuse(fmt::format("unknown variant `{}`, expected one of {}", name, kModes));
    auto max = value.find("max");
    if (max == value.end()) return refuse("missing field `max`");
    if (!max->is_number_unsigned())
        return refuse(fmt::format("invalid type: {}, expected usize", json_kind(*max)));
    return std::optional<std::uint64_t>(max->get<std::uint64_t>());
}

}  // namespace

std::string_view to_string(ProcessKind kind) {
    return kKindTexts[static_cast<std::size_t>(kind)];
}

std::int32_t priority_of(ProcessKind kind) {
    return kind == ProcessKind::Conversation ? 1 : 10;
}

std::string_view model_type_of(ProcessKind kind) {
    return kind == ProcessKind::RagIndexing ? "embedding" : "llm";
}

Result<ProcessGateSettings> merge_settings(const ProcessGateSettings& stored,
                                           const UpdateProcessGateSettings& change) {
    ProcessGateSettings merged = stored;
    merged.concurrency_limit = std::max(1, change.concurrency_limit.value_or(stored.concurrency_limit));
    merged.priority_enabled = change.priority_enabled.value_or(stored.priority_enabled);
    merged.history_ttl_minutes = std::max(1, change.history_ttl_minutes.value_or(stored.history_ttl_minutes));
    if (change.default_row_concurrency) {
        auto bound = TRY(read_row_concurrency(*change.default_row_concurrency));
        if (bound && *bound == 0)
            return std::unexpected(AppError::bad_request("ParallelBounded.max must be >= 1"));
        // Stored as sent: it was read only to check it.
        merged.default_row_concurrency = *change.default_row_concurrency;
    }
    return merged;
}

}  // namespace orvel_backend::models
