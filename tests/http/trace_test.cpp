#include <gtest/gtest.h>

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

}  // namespace
