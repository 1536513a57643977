#pragma once

// A running server over fresh databases, with an entity type of each storage
// and shortcuts to queue changes and to read rows as the review tests need.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/agent_session_service.hpp"
#include "entities/entity_type_service.hpp"
#include "review/pending_entity_changes.hpp"
#include "support/app_harness.hpp"

namespace review_test {

using namespace app_test;
using nlohmann::json;
namespace changes = services::pending_change_service;

inline constexpr std::string_view kChanges = "/api/orchestration/pending-changes";
inline const json kFields = json::parse(R"([
    {"name": "title", "field_type": "text", "required": true},
    {"name": "count", "field_type": "integer", "required": false},
    {"name": "score", "field_type": "number", "required": false}
])");

// The keys of a JSON object in the order the body wrote them.
inline std::vector<std::string> keys_in_order(const std::string& body) {
    std::vector<std::string> keys;
    auto object = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

inline const std::vector<std::string> kChangeKeys = {
    "change_id",       "user_id",          "entity_type_id", "entity_row_id", "change_type",
    "proposed_values", "field_confidence", "source_type",    "source_id",     "triggering_tool_call_id",
    "status",          "reviewed_by",      "reviewed_at",    "created_at"};

inline std::vector<std::string> change_keys_then(std::initializer_list<std::string> more) {
    auto keys = kChangeKeys;
    keys.insert(keys.end(), more);
    return keys;
}

class ReviewTest : public AppTest {
protected:
    Uuid user() const { return uuid(kDefaultUser); }

    // A type with its own table.
    std::string native_type(const std::string& name = "Task") {
        auto created = services::entity_type_service::create_entity_type(
            main_pool(), UserId(user()), models::CreateEntityTypeRequest{name, std::nullopt, kFields},
            std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id.to_string() : std::string();
    }

    // A type whose rows live in the shared JSONB table, where 2 and 2.0 stay apart.
    std::string legacy_type(const json& fields = kFields,
                            const std::string& owner = std::string(kDefaultUser)) {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                           "VALUES ($1::uuid, 'Legacy', $2::jsonb) RETURNING entity_type_id",
                           owner, fields.dump());
    }

    json create_row(const std::string& type, const json& data) {
        auto response =
            client().send_json("POST", "/api/orchestration/entity-types/" + type + "/rows", {{"data", data}});
        EXPECT_EQ(response.status, 201) << response.body;
        return response.json();
    }

    json read_row(const std::string& row) { return client().get("/api/orchestration/rows/" + row).json(); }

    json rows_of(const std::string& type) {
        return client().get("/api/orchestration/entity-types/" + type + "/rows").json()["data"];
    }

    changes::PendingEntityChange queue(const std::string& type, std::string change_type,
                                       std::optional<json> values,
                                       std::optional<std::string> row = std::nullopt,
                                       std::optional<Uuid> owner = std::nullopt) {
        changes::QueueChangeRequest request{UserId(owner.value_or(user())), EntityTypeId(uuid(type))};
        if (row) request.row = RowId(uuid(*row));
        request.change_type = std::move(change_type);
        request.proposed_values = std::move(values);
        request.source_type = "agent";
        auto queued = changes::queue_change(main_pool(), request);
        EXPECT_TRUE(queued) << queued.error().fmt();
        return queued.value_or(changes::PendingEntityChange{});
    }

    std::string at(const changes::PendingEntityChange& change, std::string_view tail = "") const {
        return std::string(kChanges) + "/" + change.change_id.to_string() + std::string(tail);
    }

    std::string status_of(const changes::PendingEntityChange& change) {
        return query_value(main_pool(), "SELECT status FROM pending_entity_changes WHERE change_id = $1",
                           change.change_id);
    }
};

}  // namespace review_test
