// The row change history, watch rules and running numbers against a real
// PostgreSQL: history entries of a row's life, the near-conflict mark,
// notifications queued by a move into a watched value, and the numbering of
// rows that lack an auto_increment value in both row storages.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"
#include "entities/auto_number.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/notification_service.hpp"
#include "entities/row_change_history.hpp"
#include "entities/row_storage.hpp"
#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using nlohmann::json;
using namespace orvel_backend;
namespace history = services::row_change_history;
namespace notify = services::notification_service;
namespace rows = services::entity_row_service;
namespace storage_layer = services::row_storage;
namespace ets = services::entity_type_service;

template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().fmt());
    return std::move(*result);
}

void must(Result<void> result) {
    if (!result) throw std::runtime_error(result.error().fmt());
}

class RowHistoryTest : public support::MigratedDatabase {
protected:
    models::EntityType native_type(const Uuid& user, const json& fields) {
        models::CreateEntityTypeRequest request{"Orders", std::nullopt, fields};
        return must(ets::create_entity_type(pool(), ets::UserId(user), request, std::nullopt));
    }

    models::EntityType legacy_type(const Uuid& user, const json& fields) {
        auto id = value(
            "INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1, 'Legacy', "
            "$2::jsonb) "
            "RETURNING entity_type_id",
            user, fields);
        return must(ets::get_entity_type(pool(), ets::UserId(user), ets::EntityTypeId(*Uuid::parse(id))));
    }

    storage_layer::TypeStorage storage_of(const models::EntityType& type) {
        auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
        if (!fields) throw std::runtime_error(fields.error().message());
        return must(storage_layer::storage_for(type, *fields));
    }

    // A row created `age_seconds` ago, so that creation order is fixed.
    models::EntityRow insert(const storage_layer::TypeStorage& storage, const Uuid& user, const json& data,
                             int age_seconds = 0) {
        auto row = must(storage_layer::insert_row(storage_layer::DbHandle::borrow(pool()), storage, user,
                                                  {"user", data}));
        auto table = storage.table ? storage.table->name() : std::string("custom_entity_rows");
        sql("UPDATE " + table + " SET created_at = now() - make_interval(secs => $1) WHERE row_id = $2",
            age_seconds, row.row_id);
        return row;
    }

    // The history entries of a row, as the history route lists them.
    std::vector<history::RowChangeHistoryEntry> entries(const Uuid& row, const Uuid& user) {
        return must(history::list_row_history(pool(), row, user));
    }

    bool is_near_conflict(const Uuid& history_id) {
        return value("SELECT near_conflict FROM entity_row_change_history WHERE history_id = $1",
                     history_id) == "t";
    }

    void age_entry(const Uuid& history_id, int minutes) {
        sql("UPDATE entity_row_change_history SET created_at = now() - make_interval(mins => $1) "
            "WHERE history_id = $2",
            minutes, history_id);
    }
};

TEST_F(RowHistoryTest, CreateUpdateAndDeleteEachLeaveOnePendingEntry) {
    auto user = new_user();
    auto type = native_type(user, json::parse(R"([{"name":"status","field_type":"text","required":false},
                                                  {"name":"qty","field_type":"number","required":false}])"));
    auto storage = storage_of(type);
    auto row = insert(storage, user, {{"status", "open"}, {"qty", 2.5}});

    // What the row service records for each write of the row.
    must(history::record_row_change(history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id, user,
                                    "create", history::diff_created_fields(row.data), row.source));
    auto updated = must(storage_layer::update_row(storage_layer::DbHandle::borrow(pool()), storage, user,
                                                  row.row_id, {json{{"status", "done"}, {"qty", 2.5}}}));
    must(history::record_row_change(
        history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id, user, "update",
        history::diff_changed_fields(row.data, json{{"status", "done"}, {"qty", 2.5}}), "human"));
    must(storage_layer::delete_row(storage_layer::DbHandle::borrow(pool()), storage, user, row.row_id));
    must(history::record_row_change(history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id, user,
                                    "delete", history::diff_deleted_fields(updated.data), "human"));
    // Another user's entry for the same row id is not part of this user's history.
    must(history::record_row_change(history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id,
                                    new_user(), "update", json::object(), "human"));

    auto listed = entries(row.row_id, user);
    ASSERT_EQ(listed.size(), 3u);
    struct Expected {
        const char* change_type;
        const char* changed_fields;
        const char* source;
    };
    const Expected expected[] = {
        {"delete", R"({"qty":{"new":null,"old":2.5},"status":{"new":null,"old":"done"}})", "human"},
        {"update", R"({"status":{"new":"done","old":"open"}})", "human"},
        {"create", R"({"qty":{"new":2.5,"old":null},"status":{"new":"open","old":null}})", "user"},
    };
    for (std::size_t index = 0; index < 3; ++index) {
        const auto& entry = listed[index];
        EXPECT_EQ(entry.change_type, expected[index].change_type);
        EXPECT_EQ(entry.changed_fields.dump(), expected[index].changed_fields) << entry.change_type;
        EXPECT_EQ(entry.source, expected[index].source);
        EXPECT_EQ(entry.entity_row_id, row.row_id);
        EXPECT_EQ(entry.entity_type_id, type.entity_type_id);
        EXPECT_EQ(entry.user_id, user);
        EXPECT_EQ(entry.sync_status, std::optional<std::string>("pending"));
        EXPECT_EQ(entry.near_conflict, std::optional<bool>(false));
        EXPECT_EQ(entry.source_id, std::nullopt);
    }
    EXPECT_TRUE(entries(Uuid::new_v4(), user).empty());

    // The table admits three change types; a refused entry is an error, not an id.
    auto refused = history::record_row_change(history::DbHandle::borrow(pool()), row.row_id,
                                              type.entity_type_id, user, "rename", json::object(), "human");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Database);
}

TEST_F(RowHistoryTest, NearConflictMarksOnlyTheEntryOfThisWrite) {
    auto editor = new_user();
    auto other = new_user();
    auto type = Uuid::new_v4();
    auto record = [&](const Uuid& row, const Uuid& user) {
        return must(history::record_row_change(history::DbHandle::borrow(pool()), row, type, user, "update",
                                               json{{"a", 1}}, "human"));
    };

    // Another user's entry of some minutes ago; the window is 15 minutes.
    struct Case {
        int other_minutes_ago;
        bool is_marked;
    };
    for (auto [minutes, is_marked] : std::initializer_list<Case>{{0, true}, {14, true}, {16, false}}) {
        auto row = Uuid::new_v4();
        auto others = record(row, other);
        age_entry(others, minutes);
        auto mine = record(row, editor);
        EXPECT_EQ(must(history::mark_near_conflict(history::DbHandle::borrow(pool()), mine, row, editor)),
                  is_marked)
            << minutes;
        EXPECT_EQ(is_near_conflict(mine), is_marked) << minutes;
        EXPECT_FALSE(is_near_conflict(others)) << minutes;
    }

    // The editor's own earlier edits never count.
    auto own_row = Uuid::new_v4();
    record(own_row, editor);
    auto second = record(own_row, editor);
    EXPECT_FALSE(
        must(history::mark_near_conflict(history::DbHandle::borrow(pool()), second, own_row, editor)));
    EXPECT_FALSE(is_near_conflict(second));

    // Another writer's entry that lands between this write's entry and its
    // mark is newer, yet the mark goes on this write's entry alone.
    auto raced_row = Uuid::new_v4();
    auto mine = record(raced_row, editor);
    auto newer = record(raced_row, other);
    age_entry(mine, 1);  // keeps "newest" unambiguous
    EXPECT_TRUE(
        must(history::mark_near_conflict(history::DbHandle::borrow(pool()), mine, raced_row, editor)));
    EXPECT_TRUE(is_near_conflict(mine));
    EXPECT_FALSE(is_near_conflict(newer));
}

class WatchRuleTest : public RowHistoryTest {
protected:
    void SetUp() override {
        RowHistoryTest::SetUp();
        user_ = new_user();
        type_ = legacy_type(user_, json::array()).entity_type_id;
    }

    Uuid add_rule(const Uuid& user, const Uuid& type, const std::string& field, const std::string& target,
                  const std::string& channels, bool enabled = true) {
        return *Uuid::parse(
            value("INSERT INTO notification_watch_rules (user_id, name, enabled, entity_type_id, field_name, "
                  "target_value, channels) VALUES ($1, 'Watch ' || $4::text, $2, $3, $4, $5, $6::jsonb) "
                  "RETURNING rule_id",
                  user, enabled, type, field, target, channels));
    }

    std::uint64_t evaluate(const json& old_data, const std::optional<json>& new_data) {
        // As a row update runs it: in the update's transaction.
        auto tx = must(pool().transaction());
        auto queued = must(notify::evaluate_watch_rules(tx.connection(), user_, type_, row_, old_data, new_data));
        must(tx.commit());
        return queued;
    }

    // "channel|old|new|status" of each queued notification, by channel.
    std::vector<std::string> outbox() {
        std::vector<std::string> lines;
        for (const auto& row :
             sql("SELECT concat_ws('|', channel, coalesce(triggering_old_value, '<NULL>'), "
                 "triggering_new_value, "
                 "status) FROM notification_outbox WHERE triggering_row_id = $1 ORDER BY channel, queued_at",
                 row_)
                 .rows())
            lines.push_back(*row.text(0));
        return lines;
    }

    Uuid user_;
    Uuid type_;
    Uuid row_ = Uuid::new_v4();
};

TEST_F(WatchRuleTest, MoveIntoTheTargetQueuesOneMessagePerChannel) {
    auto rule = add_rule(user_, type_, "status", "done", R"(["gmail","telegram"])");
    // Rules that must never fire here.
    add_rule(user_, type_, "status", "done", R"(["gmail"])", false);
    add_rule(new_user(), type_, "status", "done", R"(["gmail"])");
    add_rule(user_, legacy_type(user_, json::array()).entity_type_id, "status", "done", R"(["gmail"])");
    add_rule(user_, type_, "owner", "done", R"(["gmail"])");

    EXPECT_EQ(evaluate(json{{"status", "open"}}, json{{"status", "done"}}), 2u);
    EXPECT_EQ(outbox(), (std::vector<std::string>{"gmail|open|done|queued", "telegram|open|done|queued"}));
    EXPECT_EQ(
        value("SELECT count(DISTINCT (subject, body)) FROM notification_outbox WHERE rule_id = $1", rule),
        "1");
    EXPECT_EQ(value("SELECT subject FROM notification_outbox WHERE rule_id = $1 LIMIT 1", rule),
              "Watch status (status \u2192 done)");

    // No move into the target: already there, another value, no data at all.
    EXPECT_EQ(evaluate(json{{"status", "done"}}, json{{"status", "done"}}), 0u);
    EXPECT_EQ(evaluate(json{{"status", "open"}}, json{{"status", "Done"}}), 0u);
    EXPECT_EQ(evaluate(json{{"status", "open"}}, std::nullopt), 0u);
    EXPECT_EQ(outbox().size(), 2u);

    // From a stored value that differs only in case, and from no value at all.
    EXPECT_EQ(evaluate(json{{"status", "Done"}}, json{{"status", "done"}}), 2u);
    EXPECT_EQ(evaluate(json::object(), json{{"status", "done"}}), 2u);
    EXPECT_EQ(outbox(),
              (std::vector<std::string>{"gmail|open|done|queued", "gmail|Done|done|queued",
                                        "gmail|<NULL>|done|queued", "telegram|open|done|queued",
                                        "telegram|Done|done|queued", "telegram|<NULL>|done|queued"}));
}

TEST_F(WatchRuleTest, AFailingChannelOrRuleDoesNotStopTheOthers) {
    support::LogCapture log;
    add_rule(user_, type_, "status", "done", R"(["sms","gmail"])");
    add_rule(user_, type_, "status", "done", R"("gmail")");
    add_rule(user_, type_, "priority", "5", R"(["telegram"])");

    EXPECT_EQ(evaluate(json{{"status", "open"}, {"priority", 4}}, json{{"status", "done"}, {"priority", 5}}),
              2u);
    EXPECT_EQ(outbox(), (std::vector<std::string>{"gmail|open|done|queued", "telegram|4|5|queued"}));
    EXPECT_EQ(log.count(log::Level::Warn, "[notify] failed to queue notification"), 1) << log.dump();
    EXPECT_EQ(log.count(log::Level::Warn, "has invalid channels json"), 1) << log.dump();
}

// Rows of a type holding these values in the auto_increment field "num"
// (oldest first; absent: no member), numbered by the backfill.
struct BackfillCase {
    const char* name;
    std::optional<std::int64_t> start_at;
    std::vector<std::optional<json>> stored;
    std::vector<json> expected;  // "num" of each row afterwards, same order
    bool is_legacy_only = false;
};

class BackfillTest : public RowHistoryTest, public ::testing::WithParamInterface<bool> {
protected:
    bool is_native() const { return GetParam(); }

    models::EntityType numbered_type(const Uuid& user, std::optional<std::int64_t> start_at) {
        json number = {{"name", "num"}, {"field_type", "auto_increment"}, {"required", false}};
        if (start_at) number["validation"] = {{"start_at", *start_at}};
        json fields = json::array({number, {{"name", "title"}, {"field_type", "text"}, {"required", false}}});
        return is_native() ? native_type(user, fields) : legacy_type(user, fields);
    }

    std::vector<json> numbers(const storage_layer::TypeStorage& storage, const Uuid& user) {
        auto listed = must(storage_layer::list_rows(storage_layer::DbHandle::borrow(pool()), storage, user));
        std::ranges::reverse(listed);  // oldest first
        std::vector<json> values;
        for (const auto& row : listed) values.push_back(row.data.value("num", json()));
        return values;
    }
};

TEST_P(BackfillTest, FillsOnlyEmptyValuesAfterTheLargestNumber) {
    const BackfillCase cases[] = {
        {"gaps are kept", std::nullopt, {1, 2, std::nullopt, 7, std::nullopt}, {1, 2, 8, 7, 9}},
        {"start_at above the stored numbers", 100, {1, std::nullopt, 5, std::nullopt}, {1, 100, 5, 101}},
        {"a stored number above start_at", 100, {250, std::nullopt}, {250, 251}},
        {"a negative number does not lower the start", std::nullopt, {-5, std::nullopt}, {-5, 1}},
        {"null is empty", std::nullopt, {json(), 3}, {4, 3}},
        {"texts and fractions neither count nor change",
         std::nullopt,
         {json("12"), 3.5, std::nullopt},
         {json("12"), 3.5, 1},
         true},
    };
    for (const auto& test_case : cases) {
        if (test_case.is_legacy_only && is_native()) continue;
        SCOPED_TRACE(test_case.name);
        auto user = new_user();
        auto type = numbered_type(user, test_case.start_at);
        auto storage = storage_of(type);
        int age = static_cast<int>(test_case.stored.size());
        std::size_t empty_count = 0;
        for (const auto& stored : test_case.stored) {
            json data = {{"title", "t" + std::to_string(age)}};
            if (stored) data["num"] = *stored;
            if (!stored || stored->is_null()) ++empty_count;
            insert(storage, user, data, age--);
        }

        EXPECT_EQ(must(rows::rewrite_rows_data(pool(), storage.fields, user, type.entity_type_id)),
                  empty_count);
        EXPECT_EQ(numbers(storage, user), test_case.expected);
        // Nothing else of a row changed, and a second pass finds nothing to do.
        auto listed = must(storage_layer::list_rows(storage_layer::DbHandle::borrow(pool()), storage, user));
        for (const auto& row : listed) EXPECT_TRUE(row.data.contains("title")) << row.data.dump();
        EXPECT_EQ(must(rows::rewrite_rows_data(pool(), storage.fields, user, type.entity_type_id)), 0u);
    }
}

TEST_P(BackfillTest, ConcurrentCreationsAndBackfillNeverRepeatANumber) {
    auto user = new_user();
    auto type = numbered_type(user, std::nullopt);
    auto storage = storage_of(type);
    const auto& field = storage.fields.front();
    for (int index = 0; index < 10; ++index) insert(storage, user, {{"title", "old"}}, 100 - index);

    // How a creation takes its number: lock, read the next number, insert,
    // commit, all in one transaction.
    auto create = [&]() -> Result<void> {
        auto tx = TRY(pool().transaction());
        TRY(rows::lock_running_numbers(tx, type.entity_type_id, field.name));
        auto number = TRY(rows::next_running_number(tx, storage, field));
        TRY(storage_layer::insert_row(tx, storage, user, {"user", {{"num", number}, {"title", "new"}}}));
        return tx.commit();
    };
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 6; ++worker) {
        threads.emplace_back([&] {
            for (int count = 0; count < 4; ++count) {
                if (auto created = create(); !created) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(created.error().fmt());
                }
            }
        });
    }
    auto backfilled = rows::rewrite_rows_data(pool(), storage.fields, user, type.entity_type_id);
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(must(std::move(backfilled)), 10u);
    auto values = numbers(storage, user);
    ASSERT_EQ(values.size(), 34u);
    std::set<std::int64_t> distinct;
    for (const auto& number : values) {
        ASSERT_TRUE(number.is_number_integer()) << number.dump();
        distinct.insert(number.get<std::int64_t>());
    }
    EXPECT_EQ(distinct.size(), 34u);
}

INSTANTIATE_TEST_SUITE_P(Storages, BackfillTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Native" : "Legacy"; });

TEST_F(RowHistoryTest, BackfillWithoutAutoIncrementFieldsRunsNothing) {
    auto fields = models::entity_type::parse_field_definitions(
        json::parse(R"([{"name":"title","field_type":"text","required":false}])"));
    ASSERT_TRUE(fields);
    // An unknown type would fail as soon as a statement ran.
    EXPECT_EQ(must(rows::rewrite_rows_data(pool(), *fields, new_user(), Uuid::new_v4())), 0u);
}

TEST_F(RowHistoryTest, PullFeedCarriesThePresentStateOfNativeAndLegacyRows) {
    auto user = new_user();
    auto text_field = json::parse(R"([{"name":"title","field_type":"text","required":false}])");
    for (bool is_native : {true, false}) {
        SCOPED_TRACE(is_native ? "native" : "legacy");
        auto type = is_native ? native_type(user, text_field) : legacy_type(user, text_field);
        auto storage = storage_of(type);
        auto row = insert(storage, user, {{"title", "first"}});
        auto since =
            must(storage_layer::get_row(storage_layer::DbHandle::borrow(pool()), storage, user, row.row_id))
                .created_at;
        must(history::record_row_change(history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id,
                                        user, "create", history::diff_created_fields(row.data), "user"));
        must(storage_layer::update_row(storage_layer::DbHandle::borrow(pool()), storage, user, row.row_id,
                                       {json{{"title", "second"}}}));
        auto gone = insert(storage, user, {{"title", "gone"}});
        must(storage_layer::delete_row(storage_layer::DbHandle::borrow(pool()), storage, user, gone.row_id));
        must(history::record_row_change(history::DbHandle::borrow(pool()), gone.row_id, type.entity_type_id,
                                        user, "delete", history::diff_deleted_fields(gone.data), "human"));
        must(history::record_row_change(history::DbHandle::borrow(pool()), row.row_id, type.entity_type_id,
                                        user, "update", json::object(), "sync"));

        auto changes = must(history::pull_changes(pool(), user, since - std::chrono::hours(1), 100));
        std::erase_if(changes, [&](const auto& change) {
            return change.entity_type_id != type.entity_type_id.to_string();
        });
        ASSERT_EQ(changes.size(), 2u);  // the entry applied from a peer is not sent back
        EXPECT_EQ(changes[0].row_id, row.row_id.to_string());
        EXPECT_EQ(changes[0].data, (json{{"title", "second"}}));
        EXPECT_TRUE(changes[0].field_metadata.is_object());
        EXPECT_EQ(changes[1].change_type, "delete");
        EXPECT_EQ(changes[1].data, json::object());
        EXPECT_EQ(changes[1].document, std::nullopt);
    }
    auto recent = must(history::recent_changes(pool(), user));
    ASSERT_EQ(recent.size(), 6u);
    EXPECT_EQ(recent.front().source, "sync");
    EXPECT_EQ(recent.front().sync_status, "pending");
}

}  // namespace
