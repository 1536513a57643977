#pragma once

// One row of an entity type, whichever storage holds it (the shared JSONB
// table or the type's own native table), and the bodies that create and
// change a row.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"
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
// alone; `expected_updated_at` is the client's last-read `updated_at`, held as
// text and read by expected_updated_at below.
struct UpdateEntityRowRequest {
    std::optional<nlohmann::json> data;
    std::optional<std::string> document;
    std::optional<std::string> expected_updated_at;
};
MORVEX_RECORD(UpdateEntityRowRequest);

// The instant of the change's `expected_updated_at`, none when it is absent.
// It must read as an RFC 3339 date and time with "Z" or an offset (the forms
// a row's own `updated_at` is answered in, "T", "t" or a blank between date
// and time); any other text is BadRequest naming the member, since reading it
// as "no check" would let a stale write win.
Result<std::optional<UtcTime>> expected_updated_at(const UpdateEntityRowRequest& request);

}  // namespace orvel_backend::models
