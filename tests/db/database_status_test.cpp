#include "db/database_status.hpp"

#include <gtest/gtest.h>

namespace {

namespace db = orvel_backend::db;

TEST(DatabaseStatus, OnlyDatabaseAndInternalFailuresBecomeTheOutageAnswer) {
    using orvel_backend::AppError;
    using Kind = orvel_backend::error::ErrorKind;
    struct Case {
        void (*enter)(db::DatabaseStatus&);
        AppError error;
        Kind kind;
        std::string_view message;
    };
    auto available = [](db::DatabaseStatus& status) { status.set_available(); };
    auto restarting = [](db::DatabaseStatus& status) { status.set_restarting(); };
    auto failed = [](db::DatabaseStatus& status) { status.set_failed("port taken"); };
    auto refused =
        AppError::database({"connection to server at \"localhost\" failed: Connection refused", ""});
    for (const auto& [enter, error, kind, message] : std::initializer_list<Case>{
             {available, refused, Kind::Database, refused.message()},
             {restarting, refused, Kind::ServiceUnavailable, db::kRestartingMessage},
             {restarting, AppError::internal("Failed to load user row"), Kind::ServiceUnavailable,
              db::kRestartingMessage},
             {failed, refused, Kind::ServiceUnavailable, db::kRestartFailedMessage},
             {restarting, AppError::not_found("Row not found"), Kind::NotFound, "Row not found"},
             {restarting, AppError::bad_request("name is required"), Kind::BadRequest, "name is required"}}) {
        db::DatabaseStatus status;
        enter(status);
        auto explained = status.explain(error);
        EXPECT_EQ(explained.kind(), kind) << error.fmt();
        EXPECT_EQ(explained.message(), message) << error.fmt();
    }
}

}  // namespace
