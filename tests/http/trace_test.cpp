#include <gtest/gtest.h>

#include <map>

#include "http/layers.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;

TEST(RequestTracing, DebugLinesPerRequestAndAnErrorForServerFailures) {
    Router router;
    router.get("/fine", [](Request&) -> Result<Response> { return Response::text(200, "ok"); });
    router.get("/broken", [](Request&) -> Result<Response> { return std::unexpected(AppError::internal("disk gone")); });
    router.layer(trace_layer());
    support::TestServer server(std::move(router));
    support::LogCapture capture;

    EXPECT_EQ(server.client().get("/fine?x=1").status, 200);
    EXPECT_EQ(capture.count(log::Level::Debug, "started processing request"), 1) << capture.dump();
    EXPECT_EQ(capture.count(log::Level::Debug, "finished processing request"), 1) << capture.dump();
    EXPECT_EQ(capture.count(log::Level::Error, "response failed"), 0) << capture.dump();
    for (const auto& event : capture.events()) {
        if (event.message != "started processing request") continue;
        std::map<std::string, std::string> fields;
        for (const auto& field : event.fields) fields[field.name] = field.value;
        EXPECT_EQ(fields["method"], "GET");
        EXPECT_EQ(fields["uri"], "/fine?x=1");
        EXPECT_EQ(fields["version"], "HTTP/1.1");
    }

    EXPECT_EQ(server.client().get("/broken").status, 500);
    EXPECT_EQ(capture.count(log::Level::Error, "response failed"), 1) << capture.dump();
}

// The fields of the first event with this message, by name.
std::map<std::string, log::Field> fields_of(const support::LogCapture& capture, std::string_view message) {
    std::map<std::string, log::Field> fields;
    for (const auto& event : capture.events()) {
        if (event.message != message) continue;
        for (const auto& field : event.fields) fields[field.name] = field;
        break;
    }
    return fields;
}

// Whatever kind of error a 500 carries, the id its client receives finds the
// log: on the trace line, and on the error's own line for an internal one.
// The id is a UUID, so it is written unquoted.
TEST(RequestTracing, AServerFailureIsLoggedWithTheRequestIdItsClientReceived) {
    Router router;
    router.get("/internal", [](Request&) -> Result<Response> { return std::unexpected(AppError::internal("disk gone")); });
    router.get("/database", [](Request&) -> Result<Response> {
        return std::unexpected(AppError::database({"connection lost", "08006"}));
    });
    router.get("/llm", [](Request&) -> Result<Response> { return std::unexpected(AppError::llm("provider down")); });
    router.layer(trace_layer());
    support::TestServer server(std::move(router));

    for (const char* target : {"/internal", "/database", "/llm"}) {
        support::LogCapture capture;
        auto response = server.client().get(target);
        ASSERT_EQ(response.status, 500) << target;
        std::string request_id = response.json()["error"]["request_id"];

        auto traced = fields_of(capture, "response failed");
        ASSERT_TRUE(traced.contains("request_id")) << target << "\n" << capture.dump();
        EXPECT_EQ(traced["request_id"].value, request_id) << target;
        EXPECT_TRUE(traced["request_id"].display) << target;
        if (std::string_view(target) == "/internal") {
            auto logged = fields_of(capture, "Internal error");
            EXPECT_EQ(logged["request_id"].value, request_id) << capture.dump();
            EXPECT_TRUE(logged["request_id"].display) << "a UUID is not quoted like text";
        }
    }
}

TEST(RequestTracing, TheFinishedLineCarriesTheRequestIdOfAnErrorAnswer) {
    Router router;
    router.get("/missing", [](Request&) -> Result<Response> { return std::unexpected(AppError::not_found("gone")); });
    router.get("/fine", [](Request&) -> Result<Response> { return Response::text(200, "ok"); });
    router.layer(trace_layer());
    support::TestServer server(std::move(router));
    support::LogCapture capture;

    auto response = server.client().get("/missing");
    ASSERT_EQ(response.status, 404);
    EXPECT_EQ(fields_of(capture, "finished processing request")["request_id"].value,
              response.json()["error"]["request_id"]);

    support::LogCapture clean;
    EXPECT_EQ(server.client().get("/fine").status, 200);
    EXPECT_FALSE(fields_of(clean, "finished processing request").contains("request_id"))
        << "an answer without an error body has no id to show";
}

TEST(RequestTracing, RepeatedUnavailableAnswersAreLoggedOncePerIntervalServerFailuresEach) {
    Router router;
    router.get("/away", [](Request&) -> Result<Response> {
        return std::unexpected(AppError::service_unavailable("The database is restarting."));
    });
    router.get("/broken", [](Request&) -> Result<Response> { return std::unexpected(AppError::internal("disk gone")); });
    router.layer(trace_layer());
    support::TestServer server(std::move(router));
    support::LogCapture capture;

    for (int request = 0; request < 20; ++request) EXPECT_EQ(server.client().get("/away").status, 503);
    EXPECT_EQ(capture.count(log::Level::Error, "response failed"), 1) << capture.dump();
    // Another target or status is another failure.
    EXPECT_EQ(server.client().get("/away?again").status, 503);
    EXPECT_EQ(server.client().get("/broken").status, 500);
    EXPECT_EQ(capture.count(log::Level::Error, "response failed"), 3) << capture.dump();
    // A 500 is never held back: each keeps its line and its request id.
    EXPECT_EQ(server.client().get("/broken").status, 500);
    EXPECT_EQ(capture.count(log::Level::Error, "response failed"), 4) << capture.dump();
}

}  // namespace
