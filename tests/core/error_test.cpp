#include "core/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/uuid.hpp"
#include "support/log_capture.hpp"

using orvel_backend::AppError;
using orvel_backend::Uuid;
using orvel_backend::error::DbError;
using orvel_backend::error::into_response;
using orvel_backend::log::Level;

namespace {

constexpr const char* kNoRowText = "no rows returned by a query that expected to return at least one row";

DbError no_row() {
    return {kNoRowText, ""};
}

}  // namespace

TEST(AppError, MapsEachKindToStatusCodeAndClientMessage) {
    struct Case {
        AppError error;
        int status;
        const char* code;
        const char* message;
        const char* display;
    };
    for (const auto& [error, status, code, message, display] : std::initializer_list<Case>{
             {AppError::bad_request("bad"), 400, "BAD_REQUEST", "bad", "Bad request: bad"},
             {AppError::unauthorized("who"), 401, "UNAUTHORIZED", "who", "Unauthorized: who"},
             {AppError::not_found("Saved view not found"), 404, "NOT_FOUND", "Saved view not found",
              "Not found: Saved view not found"},
             {AppError::internal("secret detail"), 500, "INTERNAL_ERROR", "An internal error occurred",
              "Internal error: secret detail"},
             {AppError::conflict("taken"), 409, "CONFLICT", "taken", "Conflict: taken"},
             {AppError::database(no_row()), 500, "DATABASE_ERROR", kNoRowText,
              "Database error: no rows returned by a query that expected to return at least one row"},
             {AppError::forbidden("no"), 403, "FORBIDDEN", "no", "Forbidden: no"},
             {AppError::llm("rate limited"), 500, "LLM_ERROR", "rate limited", "LLM error: rate limited"},
             {AppError::service_unavailable("Try again in a moment."), 503, "SERVICE_UNAVAILABLE",
              "Try again in a moment.", "Service unavailable: Try again in a moment."},
             {AppError::not_found(""), 404, "NOT_FOUND", "", "Not found: "},
             {AppError::internal(""), 500, "INTERNAL_ERROR", "An internal error occurred",
              "Internal error: "}}) {
        EXPECT_EQ(error.fmt(), display);
        auto response = into_response(error);
        EXPECT_EQ(response.status, status) << display;
        auto body = nlohmann::json::parse(response.body);
        ASSERT_EQ(body.size(), 1u) << response.body;
        EXPECT_EQ(body["error"]["code"], code);
        EXPECT_EQ(body["error"]["message"], message);
    }
}

TEST(AppError, BodyIsCompactWithMembersInOrderAndAFreshV4Id) {
    auto first = into_response(AppError::not_found("Row 7 not found"));
    auto second = into_response(AppError::not_found("Row 7 not found"));

    const std::string prefix = R"({"error":{"code":"NOT_FOUND","message":"Row 7 not found","request_id":")";
    ASSERT_EQ(first.body.substr(0, prefix.size()), prefix);
    ASSERT_EQ(first.body.size(), prefix.size() + 36 + 3);
    EXPECT_EQ(first.body.substr(prefix.size() + 36), "\"}}");

    std::string id = nlohmann::json::parse(first.body)["error"]["request_id"];
    EXPECT_EQ(id[14], '4');
    auto parsed = Uuid::parse(id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->to_string(), id);  // already canonical: lower case, hyphenated
    EXPECT_NE(nlohmann::json::parse(second.body)["error"]["request_id"], id);
}

TEST(AppError, InternalHidesItsTextAndLogsItUnderTheSameRequestId) {
    support::LogCapture capture;
    auto response = into_response(AppError::internal("No database connection available"));

    EXPECT_EQ(response.body.find("No database connection available"), std::string::npos);
    std::string id = nlohmann::json::parse(response.body)["error"]["request_id"];
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    const auto& event = events[0];
    EXPECT_EQ(event.level, Level::Error);
    EXPECT_EQ(event.target, "orvel_backend::error");
    EXPECT_EQ(event.message, "Internal error");
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].name, "request_id");
    EXPECT_EQ(event.fields[0].value, id);
    EXPECT_EQ(event.fields[1].name, "error");
    EXPECT_EQ(event.fields[1].value, "No database connection available");
}

TEST(AppError, OtherKindsLogNothing) {
    support::LogCapture capture;
    into_response(AppError::database(no_row()));
    into_response(AppError::llm("overloaded"));
    into_response(AppError::bad_request("x"));
    into_response(AppError::service_unavailable("The database is restarting."));
    EXPECT_TRUE(capture.events().empty()) << capture.dump();
}

TEST(AppError, DebugFormNamesTheVariant) {
    EXPECT_EQ(AppError::internal("ProcessGate failed to load").fmt_debug(),
              R"(Internal("ProcessGate failed to load"))");
    EXPECT_EQ(AppError::bad_request("say \"x\"").fmt_debug(), R"(BadRequest("say \"x\""))");
    EXPECT_EQ(AppError::llm("x").fmt_debug(), R"(Llm("x"))");
    auto database = AppError::database({"duplicate key", "23505"});
    EXPECT_EQ(database.db_error()->sqlstate, "23505");
    EXPECT_EQ(database.message(), "duplicate key");
    EXPECT_EQ(database.fmt_debug(), R"(Database(DbError { message: "duplicate key", sqlstate: "23505" }))");
}
