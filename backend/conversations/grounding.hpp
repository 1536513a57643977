#pragma once

// The material that grounds a conversation on particular entity rows: a text
// showing each row's data under its entity type's name, and the same rows as
// a structured object. Conversation creation and side tasks place the pair
// into the conversation as a "focused_rows" exchange. Only reads.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::routes::agent {

struct Grounding {
    nlohmann::json tool_input;  // {count, row_ids, rows}
    std::string text;
};

// None for an empty list and when no row could be read. A row that cannot
// be read is shown as not found or not accessible, whatever the reason; an
// entity type that cannot be read is named "Unknown".
std::optional<Grounding> build_grounding_prompt(const db::Pool& pool, UserId user,
                                                const std::vector<Uuid>& row_ids);

}  // namespace orvel_backend::routes::agent
