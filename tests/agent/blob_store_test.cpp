// The tool-result blob store on a real PostgreSQL: when a result is stashed
// and what the model gets instead, reads scoped to the storing session, and
// rows that leave with their session (and with its parent's).

#include "agent/blob_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
namespace blobs = agent::blob_store;
using Json = nlohmann::json;

class BlobStore : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        session_ = new_session();
    }

    Uuid new_session(std::optional<Uuid> parent = std::nullopt) {
        return *Uuid::parse(
            value("INSERT INTO agent_sessions (user_id, model, system_prompt, parent_session_id) "
                  "VALUES ($1, 'm', '', $2) RETURNING session_id",
                  user_, parent));
    }

    blobs::ToolResultToStash call(std::size_t threshold, std::optional<Uuid> session) const {
        return blobs::ToolResultToStash{
            .session_id = session,
            .tool_use_id = "toolu_1",
            .tool_name = "web_search",
            .iteration = 2,
            .stash_threshold = threshold,
            .stash_summary =
                [](std::string_view text) { return "10 hits, " + std::to_string(text.size()) + " bytes"; },
        };
    }

    std::string blob_count() { return value("SELECT count(*) FROM agent_tool_result_blobs"); }

    Uuid user_, session_;
};

TEST_F(BlobStore, StashesOnlyResultsLongerThanTheThreshold) {
    struct Case {
        const char* what;
        std::size_t threshold;
        std::string text;
        bool has_session;
        bool is_stashed;
    };
    for (const auto& [what, threshold, text, has_session, is_stashed] : std::vector<Case>{
             {"exactly the threshold", 10, std::string(10, 'a'), true, false},
             {"one byte more", 10, std::string(11, 'a'), true, true},
             {"threshold 0, empty text", 0, "", true, false},
             {"threshold 0, one byte", 0, "a", true, true},
             {"no session", 0, std::string(100, 'a'), false, false},
             {"bytes, not characters", 3, "üü", true, true},
         }) {
        auto before = std::stoi(blob_count());
        auto sent = blobs::stash_if_large(
            pool(), call(threshold, has_session ? std::optional(session_) : std::nullopt), text);
        EXPECT_EQ(std::stoi(blob_count()), before + (is_stashed ? 1 : 0)) << what;
        if (!is_stashed)
            EXPECT_EQ(sent, text) << what;
        else
            EXPECT_NE(sent, text) << what;
    }
}

TEST_F(BlobStore, TheHandleNamesTheStoredBody) {
    std::string body(20000, 'r');
    auto sent = blobs::stash_if_large(pool(), call(4000, session_), body);
    auto handle = Json::parse(sent);
    auto ref_id = *Uuid::parse(handle.at("ref_id").get<std::string>());
    // Keys in ascending order, every one present.
    EXPECT_EQ(sent, Json({{"kind", "web_search"},
                          {"ref_id", ref_id.to_string()},
                          {"size_bytes", 20000},
                          {"status", "success"},
                          {"summary", "10 hits, 20000 bytes"}})
                        .dump());

    auto blob = blobs::get_blob(pool(), session_, ref_id);
    ASSERT_TRUE(blob) << blob.error().fmt();
    ASSERT_TRUE(*blob);
    EXPECT_EQ((*blob)->body, body);
    EXPECT_EQ((*blob)->size_bytes, 20000);
    EXPECT_EQ((*blob)->tool_name, "web_search");
    EXPECT_EQ((*blob)->kind, "web_search");
    EXPECT_EQ((*blob)->status, "success");
    EXPECT_EQ((*blob)->summary, "10 hits, 20000 bytes");
    EXPECT_EQ(value("SELECT iteration || ' ' || tool_use_id FROM agent_tool_result_blobs WHERE ref_id = $1",
                    ref_id),
              "2 toolu_1");

    auto other_session = new_session();
    auto elsewhere = blobs::get_blob(pool(), other_session, ref_id);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(*elsewhere);
    auto missing = blobs::get_blob(pool(), session_, Uuid::new_v4());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(BlobStore, AFailedStoreSendsTheTextWhole) {
    // A session id with no session row: the insert fails on the foreign key.
    std::string body(50, 'z');
    EXPECT_EQ(blobs::stash_if_large(pool(), call(10, Uuid::new_v4()), body), body);
    EXPECT_EQ(blob_count(), "0");
}

TEST_F(BlobStore, RowsLeaveWithTheirSessionAndItsParent) {
    auto worker = new_session(session_);
    ASSERT_TRUE(blobs::put_blob(pool(), {.session_id = session_,
                                         .tool_use_id = "a",
                                         .tool_name = "t",
                                         .summary = "s",
                                         .body = "b",
                                         .size_bytes = 1,
                                         .kind = {}}));
    ASSERT_TRUE(blobs::put_blob(pool(), {.session_id = worker,
                                         .tool_use_id = "b",
                                         .tool_name = "t",
                                         .summary = "s",
                                         .body = "b",
                                         .size_bytes = 1,
                                         .kind = {}}));
    EXPECT_EQ(blob_count(), "2");
    sql("DELETE FROM agent_sessions WHERE session_id = $1", session_);
    EXPECT_EQ(blob_count(), "0");
}

}  // namespace
