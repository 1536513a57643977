// Queueing: what a proposal must be to be stored, what is stored with it, and
// the audit entries an approval writes.

#include "review_fixture.hpp"

namespace review_test {
namespace {

using ReviewQueue = ReviewTest;
using orvel_backend::error::ErrorKind;

std::string pending_count(const db::Pool& pool) {
    return query_value(pool, "SELECT count(*) FROM pending_entity_changes");
}

TEST_F(ReviewQueue, RefusedProposalsStoreNothing) {
    auto type = legacy_type();
    auto other_type = legacy_type();
    auto row_id = query_value(main_pool(),
                              "INSERT INTO custom_entity_rows (entity_type_id, user_id, data) "
                              "VALUES ($1, $2, '{\"title\": \"r\"}') RETURNING row_id",
                              uuid(other_type), user());
    struct Case {
        std::string label;
        std::string type;
        std::string change_type;
        std::optional<json> values;
        std::optional<std::string> row;
        ErrorKind kind;
        std::string message;
    };
    const std::string missing_type = Uuid::new_v4().to_string();
    const std::string empty = "proposed_values must contain at least one field";
    for (const auto& bad : std::vector<Case>{
             {"empty object", type, "create", json::object(), std::nullopt, ErrorKind::BadRequest, empty},
             {"no values", type, "create", std::nullopt, std::nullopt, ErrorKind::BadRequest, empty},
             {"array", type, "update", json::array({1}), std::nullopt, ErrorKind::BadRequest, empty},
             {"type first", missing_type, "create", json::object(), std::nullopt, ErrorKind::NotFound,
              "not found"},
             {"missing row", type, "update", json{{"count", 1}}, Uuid::new_v4().to_string(),
              ErrorKind::NotFound, "not found"},
             {"row of another type", type, "update", json{{"count", 1}}, row_id, ErrorKind::NotFound,
              "not found"},
             {"field rules", type, "create", json{{"title", "t"}, {"count", "many"}}, std::nullopt,
              ErrorKind::BadRequest, ""},
             {"unknown kind", type, "Create", json::object(), std::nullopt, ErrorKind::Database, ""}}) {
        SCOPED_TRACE(bad.label);
        changes::QueueChangeRequest request{UserId(user()), EntityTypeId(uuid(bad.type))};
        if (bad.row) request.row = RowId(uuid(*bad.row));
        request.change_type = bad.change_type;
        request.proposed_values = bad.values;
        request.source_type = "agent";
        auto queued = changes::queue_change(main_pool(), request);
        ASSERT_FALSE(queued);
        EXPECT_EQ(queued.error().kind(), bad.kind) << queued.error().fmt();
        if (!bad.message.empty()) {
            EXPECT_EQ(queued.error().message(), bad.message);
        }
    }
    EXPECT_EQ(pending_count(main_pool()), "0");
}

TEST_F(ReviewQueue, CreationGainsAUidOnlyWhenTheTypeManagesOne) {
    auto with_uid = legacy_type(json::parse(R"([{"name": "title", "field_type": "text", "required": false},
                                                {"name": "uid", "field_type": "text", "required": false,
                                                 "default_column": true}])"));
    auto uid_not_managed =
        legacy_type(json::parse(R"([{"name": "title", "field_type": "text", "required": false},
                                                       {"name": "uid", "field_type": "text", "required": false}])"));
    auto generated = queue(with_uid, "create", json{{"title", "a"}});
    ASSERT_TRUE(generated.proposed_values);
    auto uid = Uuid::parse((*generated.proposed_values)["uid"].get<std::string>());
    ASSERT_TRUE(uid);
    EXPECT_EQ(uid->version(), 4);

    EXPECT_EQ(queue(with_uid, "create", json{{"title", "a"}, {"uid", nullptr}}).proposed_values,
              json({{"title", "a"}, {"uid", nullptr}}));
    EXPECT_EQ(queue(uid_not_managed, "create", json{{"title", "a"}}).proposed_values, json({{"title", "a"}}));

    auto stored_row = query_value(main_pool(),
                                  "INSERT INTO custom_entity_rows (entity_type_id, user_id, data) "
                                  "VALUES ($1, $2, '{\"title\": \"r\"}') RETURNING row_id",
                                  uuid(with_uid), user());
    EXPECT_EQ(queue(with_uid, "update", json{{"title", "b"}}, stored_row).proposed_values,
              json({{"title", "b"}}));
    auto deletion = queue(with_uid, "delete", std::nullopt, stored_row);
    EXPECT_FALSE(deletion.proposed_values);
    EXPECT_EQ(deletion.entity_row_id, uuid(stored_row));
    EXPECT_EQ(deletion.status, "pending");
}

TEST(FieldMetadata, OneAgentEntryPerProposedFieldWithNumericConfidenceOnly) {
    auto approver = Uuid::new_v4();
    auto session = Uuid::new_v4();
    auto metadata = changes::build_field_metadata(
        json{{"a", 2}, {"b", 1}, {"c", 3}}, json{{"a", 0.5}, {"b", "high"}, {"c", 1}}, session, approver);
    ASSERT_EQ(metadata.size(), 3u);
    EXPECT_EQ(metadata["a"]["confidence"], 0.5);
    EXPECT_FALSE(metadata["b"].contains("confidence"));
    EXPECT_TRUE(metadata["c"]["confidence"].is_number_float())
        << "an integer confidence is written as a double";
    for (const auto& [field, entry] : metadata.items()) {
        SCOPED_TRACE(field);
        EXPECT_EQ(entry["source"], "agent");
        EXPECT_EQ(entry["source_id"], session.to_string());
        EXPECT_EQ(entry["updated_by"], approver.to_string());
        EXPECT_EQ(entry["updated_at"], metadata["a"]["updated_at"]);
        EXPECT_NE(entry["updated_at"].get<std::string>().find("+00:00"), std::string::npos);
    }
    EXPECT_FALSE(
        changes::build_field_metadata(json{{"a", 1}}, std::nullopt, std::nullopt, approver)["a"].contains(
            "source_id"));
    for (const auto& not_an_object : {json::array({1}), json(nullptr), json("a")})
        EXPECT_EQ(changes::build_field_metadata(not_an_object, std::nullopt, session, approver),
                  json::object());
}

}  // namespace
}  // namespace review_test
