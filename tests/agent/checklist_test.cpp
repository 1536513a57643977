// The session checklist on a real PostgreSQL: the cap of active items, the
// placing and moving of items, the text rules, the status transitions, and
// the two invariants (the cap, one item in progress) under writers racing
// on real threads.

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "agent/checklist_service.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
namespace checklist = services::checklist_service;
using models::ChecklistItem;

class Checklist : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        session_ = new_session();
    }

    Uuid new_session() {
        return *Uuid::parse(
            value("INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1, 'm', '') RETURNING "
                  "session_id",
                  user_));
    }

    ChecklistItem add(std::string_view text, std::optional<Uuid> after = std::nullopt) {
        auto item = checklist::add_item(pool(), session_, text, after, std::nullopt);
        EXPECT_TRUE(item) << item.error().fmt();
        return item ? *item : ChecklistItem{};
    }

    // The texts in list order with their positions.
    std::vector<std::pair<std::string, int>> layout() {
        auto items = checklist::list_items(pool(), session_);
        EXPECT_TRUE(items) << items.error().fmt();
        std::vector<std::pair<std::string, int>> out;
        for (const auto& item : *items) out.emplace_back(item.text, item.position);
        return out;
    }

    Uuid user_, session_;
};

using Layout = std::vector<std::pair<std::string, int>>;

TEST_F(Checklist, CapCountsOnlyActiveItems) {
    std::vector<ChecklistItem> items;
    for (int i = 0; i < checklist::kActiveCap; ++i) items.push_back(add("step " + std::to_string(i)));
    auto refused = checklist::add_item(pool(), session_, "one more", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Conflict);
    EXPECT_EQ(refused.error().message(),
              "Checklist is full (20 active Items). Complete or skip an Item before adding another.");

    ASSERT_TRUE(checklist::skip_item(pool(), session_, items[3].item_id));
    auto added = checklist::add_item(pool(), session_, "now it fits", std::nullopt, std::string("toolu_1"));
    ASSERT_TRUE(added) << added.error().fmt();
    EXPECT_EQ(added->triggering_tool_call_id, "toolu_1");
    // Closed items keep their place: the new one goes after the greatest position.
    EXPECT_EQ(added->position, checklist::kActiveCap);
    auto active = checklist::list_items_for_session(pool(), session_);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->size(), static_cast<std::size_t>(checklist::kActiveCap));
    auto closed = checklist::count_closed_items(pool(), session_);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->completed, 0);
    EXPECT_EQ(closed->skipped, 1);
}

TEST_F(Checklist, PlacesAfterAnAnchorAndMovesWithClamping) {
    auto a = add("a");
    add("b");
    auto c = add("c");
    add("d");
    add("x", a.item_id);
    EXPECT_EQ(layout(), (Layout{{"a", 0}, {"x", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
    auto last = add("after last");
    EXPECT_EQ(last.position, 5);

    auto missing = Uuid::new_v4();
    auto refused = checklist::add_item(pool(), session_, "y", missing, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(refused.error().message(),
              "after_id " + missing.to_string() + " not found in this Session's Checklist.");

    auto moved = checklist::move_item(pool(), session_, c.item_id, 1000);
    ASSERT_TRUE(moved) << moved.error().fmt();
    EXPECT_EQ(moved->position, 5);
    EXPECT_EQ(layout(), (Layout{{"a", 0}, {"x", 1}, {"b", 2}, {"d", 3}, {"after last", 4}, {"c", 5}}));
    ASSERT_TRUE(checklist::move_item(pool(), session_, c.item_id, -3));
    EXPECT_EQ(layout(), (Layout{{"c", 0}, {"a", 1}, {"x", 2}, {"b", 3}, {"d", 4}, {"after last", 5}}));
}

TEST_F(Checklist, MovingBackShiftsTheItemsBetween) {
    add("p0");
    auto p1 = add("p1");
    add("p2");
    add("p3");
    ASSERT_TRUE(checklist::move_item(pool(), session_, p1.item_id, 3));
    EXPECT_EQ(layout(), (Layout{{"p0", 0}, {"p2", 1}, {"p3", 2}, {"p1", 3}}));
}

TEST_F(Checklist, TextIsTrimmedAndBoundedInCharacters) {
    struct Case {
        std::string text;
        std::optional<std::string> stored;  // none: refused
        std::string message;
    };
    std::string two_hundred_umlauts;
    for (int i = 0; i < 200; ++i) two_hundred_umlauts += "ü";
    for (const auto& [text, stored, message] : std::vector<Case>{
             {std::string(200, 'a'), std::string(200, 'a'), ""},
             {two_hundred_umlauts, two_hundred_umlauts, ""},
             {"  x \n", "x", ""},
             {std::string(201, 'a'), std::nullopt,
              "Checklist Item text is too long (201 chars). Keep it under 200."},
             {"   ", std::nullopt, "Checklist Item text cannot be empty."},
         }) {
        auto item = checklist::add_item(pool(), session_, text, std::nullopt, std::nullopt);
        if (stored) {
            ASSERT_TRUE(item) << item.error().fmt();
            EXPECT_EQ(item->text, *stored);
        } else {
            ASSERT_FALSE(item) << text;
            EXPECT_EQ(item.error().kind(), error::ErrorKind::BadRequest);
            EXPECT_EQ(item.error().message(), message);
        }
    }
    auto item = add("first");
    auto refused = checklist::update_item_text(pool(), session_, item.item_id, " ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest);
    auto updated = checklist::update_item_text(pool(), session_, item.item_id, " second ");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->text, "second");
}

TEST_F(Checklist, StatusTransitions) {
    auto a = add("a");
    auto b = add("b");
    ASSERT_TRUE(checklist::set_in_progress(pool(), session_, a.item_id));
    auto started = checklist::set_in_progress(pool(), session_, b.item_id);
    ASSERT_TRUE(started);
    auto items = *checklist::list_items(pool(), session_);
    EXPECT_EQ(items[0].status, "pending");
    EXPECT_EQ(items[1].status, "in_progress");
    auto again = checklist::set_in_progress(pool(), session_, b.item_id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->updated_at, started->updated_at);

    auto done = checklist::complete_item(pool(), session_, b.item_id);
    ASSERT_TRUE(done);
    auto done_again = checklist::complete_item(pool(), session_, b.item_id);
    ASSERT_TRUE(done_again);
    EXPECT_EQ(done_again->updated_at, done->updated_at);
    auto skipped = checklist::skip_item(pool(), session_, b.item_id);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, "skipped");
    auto reopened = checklist::set_in_progress(pool(), session_, b.item_id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->status, "in_progress");
}

TEST_F(Checklist, ItemsOfAnotherSessionAreMissing) {
    auto item = add("mine");
    auto other = new_session();
    for (auto result : {checklist::set_in_progress(pool(), other, item.item_id),
                        checklist::complete_item(pool(), other, item.item_id),
                        checklist::update_item_text(pool(), other, item.item_id, "theirs"),
                        checklist::move_item(pool(), other, item.item_id, 0)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), error::ErrorKind::NotFound);
        EXPECT_EQ(result.error().message(), "not found");
    }
    auto deleted = checklist::delete_item(pool(), other, item.item_id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), error::ErrorKind::NotFound);
    EXPECT_EQ(layout(), (Layout{{"mine", 0}}));
    ASSERT_TRUE(checklist::delete_item(pool(), session_, item.item_id));
    EXPECT_TRUE(layout().empty());
}

// Writers of one session race from real threads, each on its own pooled
// connection; the per-session lock must keep both invariants.
TEST_F(Checklist, InvariantsHoldUnderConcurrentWriters) {
    constexpr int kWriters = 4;
    constexpr int kAddsPerWriter = 8;
    std::barrier start(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < kAddsPerWriter; ++i)
                (void)checklist::add_item(pool(), session_, "w" + std::to_string(w) + "-" + std::to_string(i),
                                          std::nullopt, std::nullopt);
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(value("SELECT count(*) FROM agent_session_checklist_items WHERE session_id = $1", session_),
              std::to_string(checklist::kActiveCap));
    // Appends under the lock never hand out one position twice.
    EXPECT_EQ(
        value("SELECT count(DISTINCT position) FROM agent_session_checklist_items WHERE session_id = $1",
              session_),
        std::to_string(checklist::kActiveCap));

    auto items = *checklist::list_items(pool(), session_);
    std::barrier go(kWriters);
    writers.clear();
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            go.arrive_and_wait();
            for (int round = 0; round < 5; ++round)
                (void)checklist::set_in_progress(pool(), session_,
                                                 items[(w * 5 + round) % items.size()].item_id);
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(value("SELECT count(*) FROM agent_session_checklist_items WHERE session_id = $1 "
                    "AND status = 'in_progress'",
                    session_),
              "1");
}

}  // namespace
