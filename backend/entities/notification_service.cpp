#include "entities/notification_service.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_change_history.hpp"

namespace orvel_backend::services::notification_service {
namespace {

using Json = nlohmann::json;
namespace qb = query_builder;

const std::string kRuleColumns = fmt::format(
    "rule_id::text AS rule_id, user_id::text AS user_id, name, enabled, entity_type_id::text AS "
    "entity_type_id, "
    "field_name, target_value, channels::text AS channels, message_template, {} AS created_at, {} AS "
    "updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

Result<WatchRule> rule_from_row(const db::Row& row) {
    WatchRule rule;
    rule.rule_id = TRY(row.uuid("rule_id"));
    rule.user_id = TRY(row.uuid("user_id"));
    rule.name = TRY(row.text("name"));
    rule.enabled = TRY(row.boolean("enabled"));
    rule.entity_type_id = TRY(row.uuid("entity_type_id"));
    rule.field_name = TRY(row.text("field_name"));
    rule.target_value = TRY(row.text("target_value"));
    rule.channels = TRY(row.json("channels"));
    rule.message_template = TRY(row.opt_text("message_template"));
    rule.created_at = UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    rule.updated_at = UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return rule;
}

// The shortest decimal text that reads back as the same double, never in
// exponent form, with ".0" on a whole number so that it still reads as a
// floating-point number.
std::string float_text(double value) {
    char buffer[400];
    auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (status != std::errc()) return Json(value).dump();
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string number_text(const Json& value) {
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return float_text(value.get<double>());
}

std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view replacement) {
    std::string result;
    std::size_t start = 0;
    for (auto found = text.find(placeholder); found != std::string::npos;
         found = text.find(placeholder, start)) {
        result.append(text, start, found - start);
        result.append(replacement);
        start = found + placeholder.size();
    }
    result.append(text, start);
    text = std::move(result);
}

std::optional<Json> member(const Json& data, const std::string& key) {
    if (!data.is_object()) return std::nullopt;
    auto found = data.find(key);
    if (found == data.end()) return std::nullopt;
    return *found;
}

// The rule's channels as a list of names; a refusal names what is wrong.
std::expected<std::vector<std::string>, std::string> read_channels(const Json& channels) {
    auto read = record::read<std::vector<std::string>>(compact_json(channels));
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
}

Result<std::vector<WatchRule>> candidate_rules(db::Connection& connection, const Uuid& user_id,
                                               const Uuid& entity_type_id,
                                               const std::vector<std::string>& field_names) {
    auto result = TRY(connection.execute(
        fmt::format("SELECT {} FROM notification_watch_rules WHERE enabled = TRUE AND user_id = $1 "
                    "AND entity_type_id = $2 AND field_name = ANY($3::text[])",
                    kRuleColumns),
        user_id, entity_type_id, qb::text_array_literal(field_names)));
    std::vector<WatchRule> rules;
    rules.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) rules.push_back(TRY(rule_from_row(row)));
    return rules;
}

struct Trigger {
    Uuid user_id;
    Uuid row_id;
    std::optional<Json> old_value;
    Json new_value;
};

// Under a savepoint: the row write's transaction goes on past a message the
// outbox refuses.
Result<void> queue_notification(db::Connection& connection, const WatchRule& rule, const std::string& channel,
                                const RenderedMessage& message, const Trigger& trigger) {
    TRY(connection.execute("SAVEPOINT queue_notification"));
    auto inserted = connection.execute(
        "INSERT INTO notification_outbox (user_id, rule_id, channel, subject, body, triggering_row_id, "
        "triggering_field, triggering_old_value, triggering_new_value) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
        trigger.user_id, rule.rule_id, channel, message.subject, message.body, trigger.row_id,
        rule.field_name,
        trigger.old_value ? std::optional<std::string>(value_to_text(*trigger.old_value)) : std::nullopt,
        value_to_text(trigger.new_value));
    if (!inserted) {
        TRY(connection.execute("ROLLBACK TO SAVEPOINT queue_notification"));
        return std::unexpected(inserted.error());
    }
    TRY(connection.execute("RELEASE SAVEPOINT queue_notification"));
    return {};
}

// The rule's messages, one per channel; the number queued.
std::uint64_t fire_rule(db::Connection& connection, const WatchRule& rule, const Trigger& trigger) {
    auto channels = read_channels(rule.channels);
    if (!channels) {
        log::warn(kLogTarget, "[notify] rule {} has invalid channels json: {}", rule.rule_id.to_string(),
                  channels.error());
        return 0;
    }
    auto message = render_template(rule, trigger.old_value, trigger.new_value, trigger.row_id);
    std::uint64_t queued = 0;
    for (const auto& channel : *channels) {
        // One refused message (a channel the outbox does not know) must not
        // cost the user the rule's other channels or the other rules.
        if (auto inserted = queue_notification(connection, rule, channel, message, trigger); !inserted) {
            log::warn(kLogTarget, "[notify] failed to queue notification of rule {} on channel {}: {}",
                      rule.rule_id.to_string(), channel, inserted.error().fmt());
            continue;
        }
        ++queued;
    }
    return queued;
}

}  // namespace

std::vector<std::string> changed_field_names(const Json& new_data, const Json& old_data) {
    std::vector<std::string> names;
    if (!new_data.is_object()) return names;
    for (const auto& [key, value] : new_data.items()) {
        auto old_value = member(old_data, key);
        if (!old_value || !row_change_history::json_equal(*old_value, value)) names.push_back(key);
    }
    return names;
}

bool value_matches_target(const Json& value, std::string_view target) {
    if (value.is_string()) return value.get_ref<const std::string&>() == target;
    if (value.is_number()) return number_text(value) == target;
    if (value.is_boolean()) return (value.get<bool>() ? "true" : "false") == target;
    return false;
}

std::string value_to_text(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return number_text(value);
    return compact_json(value);
}

RenderedMessage render_template(const WatchRule& rule, const std::optional<Json>& old_value,
                                const Json& new_value, const Uuid& row_id) {
    auto old_text = old_value ? value_to_text(*old_value) : std::string("(unset)");
    auto new_text = value_to_text(new_value);
    auto row_text = row_id.to_string();
    if (!rule.message_template) {
        return {fmt::format("{} ({} \u2192 {})", rule.name, rule.field_name, new_text),
                fmt::format("Rule '{}' triggered.\n\nField: {}\nOld value: {}\nNew value: {}\nRow id: {}\n",
                            rule.name, rule.field_name, old_text, new_text, row_text)};
    }
    std::string body = *rule.message_template;
    replace_all(body, "{name}", rule.name);
    replace_all(body, "{field}", rule.field_name);
    replace_all(body, "{old}", old_text);
    replace_all(body, "{new}", new_text);
    replace_all(body, "{row_id}", row_text);
    return {rule.name, std::move(body)};
}

Result<std::uint64_t> evaluate_watch_rules(db::Connection& connection, const Uuid& user_id,
                                           const Uuid& entity_type_id, const Uuid& row_id,
                                           const Json& old_data, const std::optional<Json>& new_data) {
    if (!new_data || !new_data->is_object()) return 0;
    auto field_names = changed_field_names(*new_data, old_data);
    if (field_names.empty()) return 0;
    auto rules = TRY(candidate_rules(connection, user_id, entity_type_id, field_names));
    std::uint64_t queued = 0;
    for (const auto& rule : rules) {
        auto new_value = member(*new_data, rule.field_name);
        if (!new_value || !value_matches_target(*new_value, rule.target_value)) continue;
        auto old_value = member(old_data, rule.field_name);
        if (old_value && value_matches_target(*old_value, rule.target_value)) continue;
        queued += fire_rule(connection, rule, {user_id, row_id, std::move(old_value), std::move(*new_value)});
    }
    return queued;
}

}  // namespace orvel_backend::services::notification_service
