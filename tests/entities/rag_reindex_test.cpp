#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
namespace rows = services::entity_row_service;

class RowReindexRequests : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        auto type = services::entity_type_service::create_entity_type(
            pool(), UserId(user_),
            models::CreateEntityTypeRequest{"Notes", std::nullopt,
                                            Json::array({support::field("body", "text")})},
            std::nullopt);
        ASSERT_TRUE(type) << type.error().fmt();
        type_ = type->entity_type_id;
    }

    Uuid create(const std::string& body) {
        auto row =
            rows::create_row(pool(), UserId(user_), EntityTypeId(type_),
                             models::CreateEntityRowRequest{Json{{"body", body}}, std::nullopt}, "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? row->row_id : Uuid();
    }

    std::string jobs() {
        return value(
            "SELECT coalesce(string_agg(job_kind || ' ' || (target_ref->>'row_id'), ',' ORDER BY "
            "enqueued_at, job_kind), '') FROM rag_ingestion_jobs");
    }

    Uuid user_;
    Uuid type_;
};

TEST_F(RowReindexRequests, QueueAJobPerWriteOnlyForEnrolledTypes) {
    auto quiet = create("not enrolled yet");
    EXPECT_EQ(jobs(), "");
    EXPECT_EQ(value("SELECT count(*) FROM entity_row_change_history WHERE entity_row_id = $1", quiet), "1");

    sql("INSERT INTO rag_indexed_entity_types (entity_type_id) VALUES ($1)", type_);
    auto row = create("first");
    ASSERT_TRUE(rows::update_row(
        pool(), UserId(user_), RowId(row),
        models::UpdateEntityRowRequest{Json{{"body", "second"}}, std::nullopt, std::nullopt}));
    ASSERT_TRUE(rows::delete_row(pool(), UserId(user_), RowId(row)));
    auto id = row.to_string();
    EXPECT_EQ(value("SELECT count(*) FROM rag_ingestion_jobs WHERE status = 'queued' AND job_kind = "
                    "'embed_entity_row' AND target_ref = jsonb_build_object('row_id', $1::text)",
                    id),
              "2");
    EXPECT_EQ(
        value("SELECT count(*) FROM rag_ingestion_jobs WHERE job_kind = 'delete_chunks' AND target_ref = "
              "jsonb_build_object('row_id', $1::text)",
              id),
        "1");
}

TEST_F(RowReindexRequests, AFailedRequestNeverUndoesTheWrite) {
    sql("INSERT INTO rag_indexed_entity_types (entity_type_id) VALUES ($1)", type_);
    sql("DROP TABLE rag_ingestion_jobs");
    auto row = create("kept");
    auto stored = rows::get_row(pool(), UserId(user_), RowId(row));
    ASSERT_TRUE(stored) << stored.error().fmt();
    EXPECT_EQ(stored->data.at("body"), "kept");
    EXPECT_EQ(value("SELECT count(*) FROM entity_row_change_history WHERE entity_row_id = $1", row), "1");
}

}  // namespace
