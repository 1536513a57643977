#pragma once

// One row of an entity type, whichever storage holds it (the shared JSONB
// table or the type's own native table), and the bodies that create and
// change a row.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// Written with its keys in this order; `document` is left out when absent
// (never null), and the objects inside `data` and `field_metadata` list
// their keys in ascending order.
struct EntityRow {
    Uuid row_id;
    Uuid entity_type_id;
    Uuid user_id;
    nlohmann::json data = nlohmann::json::object();  // field values keyed by field name
    std::string source = "user";
    UtcTime created_at{};
    UtcTime updated_at{};
    nlohmann::json field_metadata = nlohmann::json::object();  // per-field audit entries
    std::optional<std::string> document;
};
MORVEX_RECORD(EntityRow);

// The body of a row's creation: `data` is held unread (null included).
struct CreateEntityRowRequest {
    nlohmann::json data;
    std::optional<std::string> document;
};
MORVEX_RECORD(CreateEntityRowRequest);

// The body of a row's change: absent or null members leave the stored values
// alone; `expected_updated_at` is the client's last-read `updated_at`, any text.
struct UpdateEntityRowRequest {
    std::optional<nlohmann::json> data;
    std::optional<std::string> document;
    std::optional<std::string> expected_updated_at;
};
MORVEX_RECORD(UpdateEntityRowRequest);

}  // namespace orvel_backend::models
