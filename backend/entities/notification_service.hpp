#pragma once

// Notification watch rules as a row update meets them: a rule watches one
// field of one entity type for a target value, and when an update moves the
// field into that value, one message per channel of the rule is queued in
// the notification outbox. Delivery of the queued messages lies elsewhere.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
}

namespace orvel_backend::services::notification_service {

using models::UtcTime;

inline constexpr std::string_view kLogTarget = "orvel_backend::services::notification_service";

// One row of notification_watch_rules.
struct WatchRule {
    Uuid rule_id;
    Uuid user_id;
    std::string name;
    bool enabled = true;
    Uuid entity_type_id;
    std::string field_name;
    std::string target_value;
    nlohmann::json channels = nlohmann::json::array();  // as stored: meant to be an array of channel names
    std::optional<std::string> message_template;        // none: the default subject and body
    UtcTime created_at{};
    UtcTime updated_at{};
};

// The keys of `new_data` whose value is absent from `old_data` or differs
// from it, integers and floating-point numbers of one value counting as
// different; empty when new_data is not an object.
std::vector<std::string> changed_field_names(const nlohmann::json& new_data, const nlohmann::json& old_data);

// Whether a field value reads as the rule's target: a text by its exact
// characters, a number by its JSON text (3, 2.5, a floating-point 3 as 3.0),
// a boolean as "true" or "false"; null, arrays and objects never match.
bool value_matches_target(const nlohmann::json& value, std::string_view target);

// A value as message text: null "null", a text without quotes, everything
// else its compact JSON text.
std::string value_to_text(const nlohmann::json& value);

struct RenderedMessage {
    std::string subject;
    std::string body;
};
// The subject and body of a rule's message. Without a template: the subject
// "{name} ({field} → {new})" and a six-line body. With one (an empty one
// too): the rule name as subject and the template with {name}, {field},
// {old}, {new} and {row_id} replaced, in that order. An absent old value
// reads "(unset)".
RenderedMessage render_template(const WatchRule& rule, const std::optional<nlohmann::json>& old_value,
                                const nlohmann::json& new_value, const Uuid& row_id);

// Runs as part of a row update, on the connection of its transaction, so
// that the queued messages commit with the change: the user's enabled rules of the entity type on
// the fields the update changed fire when the field moves from a value that
// does not match the target to one that does, and queue one outbox row per
// channel. Returns the number queued. Only the rules query fails the call:
// a rule with unreadable channels, or an outbox row the table refuses (an
// unknown channel), is logged and skipped, and the remaining channels and
// rules still fire. `new_data` is the update's own values (absent: nothing
// to evaluate), `old_data` the row's data before it. A refused outbox row is
// undone alone under a savepoint; the transaction goes on.
Result<std::uint64_t> evaluate_watch_rules(db::Connection& connection, const Uuid& user_id,
                                           const Uuid& entity_type_id, const Uuid& row_id,
                                           const nlohmann::json& old_data,
                                           const std::optional<nlohmann::json>& new_data);

}  // namespace orvel_backend::services::notification_service
