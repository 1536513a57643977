#pragma once

// A custom field type: a named refinement of a built-in field type, with
// validation rules and display hints kept as free-form JSON. The system types
// have no owner and are visible to every user. The request bodies that create
// and change one live with the other definition requests.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/definition_requests.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of custom_field_types. Written with its ten keys in this order,
// every key always present, an absent owner or description as null.
struct CustomFieldType {
    Uuid type_id;
    std::optional<Uuid> user_id;  // none for a system type
    std::string name;
    std::optional<std::string> description;
    std::string base_type;  // the name of the built-in field type it builds on
    nlohmann::json validation_rules = nlohmann::json::object();
    nlohmann::json display_config = nlohmann::json::object();
    bool is_system = false;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(CustomFieldType);

// What a body must hold before it is stored: a base_type (when given) that
// names one of the built-in field types exactly, and no NUL character in any
// text, the two JSON documents included. BadRequest naming the member
// otherwise.
Result<void> validate(const CreateCustomFieldTypeRequest& request);
Result<void> validate(const UpdateCustomFieldTypeRequest& request);

}  // namespace orvel_backend::models
