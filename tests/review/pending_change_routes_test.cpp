// The queue's read and review routes: the listing and detail bodies with
// their display context, rejection, editing, bulk review, and another user's
// changes, which every route answers as missing.

#include "review_fixture.hpp"

namespace review_test {
namespace {

using ReviewRoutes = ReviewTest;

TEST_F(ReviewRoutes, ListingAndDetailCarryTheirDisplayContext) {
    auto type = legacy_type();
    start();
    auto empty = client().get(kChanges);
    EXPECT_EQ(empty.body, R"({"data":[]})");
    EXPECT_EQ(client().get(std::string(kChanges) + "/count").body, R"({"count":0})");

    auto row = create_row(type, {{"title", "Row"}, {"count", 1}});
    const std::string id = row["row_id"];
    auto oldest = queue(type, "update", json{{"count", 2}}, id);
    auto middle = queue(type, "delete", std::nullopt, id);
    auto newest = queue(type, "update", json{{"count", 3}}, id);
    auto creation = queue(type, "create", json{{"title", "New"}});
    ASSERT_EQ(client().request("POST", at(creation, "/reject")).status, 200);

    auto listed = client().get(kChanges);
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto items = listed.json()["data"];
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::string> order;
    for (const auto& item : items) order.push_back(item["change_id"]);
    EXPECT_EQ(order, (std::vector<std::string>{creation.change_id.to_string(), newest.change_id.to_string(),
                                               middle.change_id.to_string(), oldest.change_id.to_string()}));
    auto list_item = nlohmann::ordered_json::parse(listed.body)["data"][1].dump();
    EXPECT_EQ(keys_in_order(list_item), change_keys_then({"entity_type_name", "current_values"}))
        << "an update lists the row's values; the listing never carries siblings";
    EXPECT_EQ(items[1]["entity_type_name"], "Legacy");
    EXPECT_EQ(items[1]["current_values"], json({{"title", "Row"}, {"count", 1}}));
    EXPECT_FALSE(items[2].contains("current_values")) << "a deletion shows no values";
    EXPECT_EQ(client().get(std::string(kChanges) + "/count").body, R"({"count":3})");
    EXPECT_EQ(client().get(std::string(kChanges) + "?status=pending").json()["data"].size(), 3u);
    EXPECT_EQ(client().get(std::string(kChanges) + "?status=PENDING").json()["data"].size(), 0u);
    EXPECT_EQ(client()
                  .get(std::string(kChanges) + "?entity_type_id=" + Uuid::new_v4().to_string())
                  .json()["data"]
                  .size(),
              0u);
    EXPECT_EQ(client().get(std::string(kChanges) + "?entity_type_id=nope").status, 400);

    auto detail = client().get(at(oldest));
    ASSERT_EQ(detail.status, 200) << detail.body;
    EXPECT_EQ(keys_in_order(detail.body),
              change_keys_then({"entity_type_name", "current_values", "sibling_changes"}));
    auto siblings = nlohmann::ordered_json::parse(detail.body)["sibling_changes"];
    ASSERT_EQ(siblings.size(), 2u);
    EXPECT_EQ(siblings[0]["change_id"], newest.change_id.to_string());
    EXPECT_EQ(siblings[1]["change_id"], middle.change_id.to_string());
    EXPECT_EQ(keys_in_order(siblings[0].dump()),
              (std::vector<std::string>{"change_id", "change_type", "source_type", "proposed_values",
                                        "created_at"}));
    auto body = detail.json();
    EXPECT_EQ(body["entity_row_id"], id);
    EXPECT_EQ(body["proposed_values"], json({{"count", 2}}));
    EXPECT_TRUE(body["field_confidence"].is_null());
    EXPECT_TRUE(body["reviewed_at"].is_null());
    EXPECT_TRUE(body["created_at"].get<std::string>().ends_with("Z"));

    auto created = client().get(at(creation)).json();
    EXPECT_EQ(created["status"], "rejected") << "a reviewed change still reads";
    EXPECT_FALSE(created.contains("sibling_changes"));
    EXPECT_FALSE(created.contains("current_values"));
}

TEST_F(ReviewRoutes, ExtractionChangesCountTheirRun) {
    auto type = legacy_type();
    start();
    auto run = Uuid::new_v4();
    for (int index = 0; index < 3; ++index)
        query_value(
            main_pool(),
            "INSERT INTO pending_entity_changes (user_id, entity_type_id, change_type, proposed_values, "
            "source_type, source_id) VALUES ($1, $2, 'create', '{\"title\": \"x\"}', 'extraction', $3) "
            "RETURNING change_id",
            user(), uuid(type), run);
    query_value(main_pool(),
                "INSERT INTO pending_entity_changes (user_id, entity_type_id, change_type, source_type) "
                "VALUES ($1, $2, 'create', 'extraction') RETURNING change_id",
                user(), uuid(type));
    auto items = client().get(kChanges).json()["data"];
    ASSERT_EQ(items.size(), 4u);
    int with_run = 0;
    for (const auto& item : items) {
        if (item["source_id"].is_null()) {
            EXPECT_FALSE(item.contains("extraction_run_id")) << "no run without a source id";
            continue;
        }
        ++with_run;
        EXPECT_EQ(item["extraction_run_id"], run.to_string());
        EXPECT_EQ(item["extraction_run_change_count"], 3);
        EXPECT_EQ(client()
                      .get(std::string(kChanges) + "/" + item["change_id"].get<std::string>())
                      .json()["extraction_run_change_count"],
                  3);
    }
    EXPECT_EQ(with_run, 3);
}

TEST_F(ReviewRoutes, RejectAndEditOnlyWhilePending) {
    auto type = native_type();
    start();
    auto queued = queue(type, "create", json{{"title", "Draft"}});

    auto without = client().send_json("PATCH", at(queued), json::object());
    expect_error(without, 400, "BAD_REQUEST", "proposed_values required", "edit without values");
    expect_error(client().send_json("PATCH", at(queued), {{"proposed_values", nullptr}}), 400, "BAD_REQUEST",
                 "proposed_values required", "edit with null");
    auto edited = client().send_json("PATCH", at(queued), {{"proposed_values", 5}});
    ASSERT_EQ(edited.status, 200) << edited.body;
    EXPECT_EQ(keys_in_order(edited.body), kChangeKeys);
    EXPECT_EQ(edited.json()["proposed_values"], 5);

    auto rejected = client().request("POST", at(queued, "/reject"));
    ASSERT_EQ(rejected.status, 200) << rejected.body;
    EXPECT_EQ(keys_in_order(rejected.body), kChangeKeys);
    EXPECT_EQ(rejected.json()["status"], "rejected");
    EXPECT_EQ(rejected.json()["reviewed_by"], std::string(kDefaultUser));

    for (const auto& [method, tail] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/reject"}, {"POST", "/approve"}, {"PATCH", ""}}) {
        SCOPED_TRACE(method + tail);
        auto again = method == "PATCH" ? client().send_json("PATCH", at(queued), {{"proposed_values", 1}})
                                       : client().request(method, at(queued, tail));
        expect_error(again, 404, "NOT_FOUND", "not found", "after rejection");
    }
    EXPECT_EQ(client().get(at(queued)).json()["proposed_values"], 5);
    EXPECT_TRUE(rows_of(type).empty());
}

TEST_F(ReviewRoutes, AnotherUsersChangeIsMissingEverywhere) {
    auto stranger = uuid(query_value(main_pool(),
                                     "INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                     "RETURNING user_id"));
    auto type = legacy_type(kFields, stranger.to_string());
    start();
    auto foreign = queue(type, "create", json{{"title", "Theirs"}}, std::nullopt, stranger);

    expect_error(client().get(at(foreign)), 404, "NOT_FOUND", "not found", "read");
    expect_error(client().request("POST", at(foreign, "/approve")), 404, "NOT_FOUND", "not found", "approve");
    expect_error(client().request("POST", at(foreign, "/reject")), 404, "NOT_FOUND", "not found", "reject");
    expect_error(client().send_json("PATCH", at(foreign), {{"proposed_values", {{"title", "Mine"}}}}), 404,
                 "NOT_FOUND", "not found", "edit");
    EXPECT_EQ(client().get(kChanges).body, R"({"data":[]})");
    EXPECT_EQ(status_of(foreign), "pending");
    auto stored = query_value(main_pool(),
                              "SELECT proposed_values::text FROM pending_entity_changes "
                              "WHERE change_id = $1",
                              foreign.change_id);
    EXPECT_EQ(json::parse(stored), json({{"title", "Theirs"}}));
}

TEST_F(ReviewRoutes, BulkReviewReportsEachFailureAndGoesOn) {
    auto type = native_type();
    start();
    auto first = queue(type, "create", json{{"title", "A"}});
    auto second = queue(type, "create", json{{"title", "B"}});
    auto unknown = Uuid::new_v4();

    expect_error(client().send_json("POST", std::string(kChanges) + "/bulk",
                                    {{"change_ids", {first.change_id.to_string()}}, {"action", "Approve"}}),
                 400, "BAD_REQUEST", "Invalid action: Approve. Must be 'approve' or 'reject'",
                 "capital action");
    EXPECT_EQ(status_of(first), "pending");

    auto empty = client().send_json("POST", std::string(kChanges) + "/bulk",
                                    {{"change_ids", json::array()}, {"action", "reject"}});
    EXPECT_EQ(empty.body, R"({"processed":0})");

    auto reviewed = client().send_json("POST", std::string(kChanges) + "/bulk",
                                       {{"change_ids",
                                         {first.change_id.to_string(), unknown.to_string(),
                                          second.change_id.to_string(), first.change_id.to_string()}},
                                        {"action", "approve"}});
    ASSERT_EQ(reviewed.status, 200) << reviewed.body;
    EXPECT_EQ(reviewed.body, R"({"processed":2,"errors":[{"change_id":")" + unknown.to_string() +
                                 R"(","error":"Not found: not found"},{"change_id":")" +
                                 first.change_id.to_string() + R"(","error":"Not found: not found"}]})");
    EXPECT_EQ(rows_of(type).size(), 2u);

    auto missing = client().send_json("POST", std::string(kChanges) + "/bulk", {{"action", "reject"}});
    EXPECT_EQ(missing.status, 422) << missing.body;
    EXPECT_NE(missing.body.find("change_ids"), std::string::npos) << missing.body;
}

}  // namespace
}  // namespace review_test
