#include <gtest/gtest.h>

#include <string>

#include "http/router.hpp"
#include "support/http_client.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;

// A handler that names itself and echoes its captures, so a test sees which
// route answered.
Handler named(std::string name) {
    return [name](Request& request) -> Result<Response> {
        nlohmann::json captures = nlohmann::json::object();
        for (const auto& [key, value] : request.path_params()) captures[key] = value;
        return Response::json({{"route", name}, {"captures", captures}});
    };
}

Router items_router() {
    Router sub;
    sub.get("/", named("list"));
    sub.post("/", named("create"));
    sub.get("/{id}", named("item"));
    sub.del("/{id}", named("delete"));
    return sub;
}

class RouterTest : public ::testing::Test {
protected:
    static Router build() {
        Router router;
        // The capture is registered before the literal on purpose.
        router.get("/api/things/{id}", named("thing"));
        router.get("/api/things/special", named("special"));
        router.get("/api/things/{id}/parts/{part_id}", named("part"));
        router.get("/api/things/{thing_id}/owner", named("owner"));
        router.get("/health", named("health"));
        router.nest("/api/items", items_router());
        router.get("/api/items/{id}/runs", named("runs"));
        router.post("/api/upload", [](Request& request) -> Result<Response> {
            return Response::text(200, std::to_string(request.body.size()));
        });
        router.post("/api/big-upload", [](Request& request) -> Result<Response> {
            return Response::text(200, std::to_string(request.body.size()));
        }, RouteOptions{.body_limit = 8 * 1024 * 1024});
        router.get("/api/fails", [](Request&) -> Result<Response> { return std::unexpected(AppError::not_found("No such thing")); });
        router.get("/api/throws", [](Request&) -> Result<Response> { throw std::runtime_error("boom"); });
        return router;
    }

    support::TestServer server{build()};
    support::HttpClient client = server.client();
};

TEST_F(RouterTest, PicksTheRouteByPath) {
    struct Case {
        const char* method;
        const char* target;
        const char* route;
        nlohmann::json captures;
    };
    for (const auto& [method, target, route, captures] : std::initializer_list<Case>{
             {"GET", "/api/things/special", "special", nlohmann::json::object()},
             {"GET", "/api/things/42", "thing", {{"id", "42"}}},
             {"GET", "/api/things/a%20b", "thing", {{"id", "a b"}}},
             {"GET", "/api/things/special/parts/7", "part", {{"id", "special"}, {"part_id", "7"}}},
             {"GET", "/api/things/9/owner", "owner", {{"thing_id", "9"}}},
             {"GET", "/api/items", "list", nlohmann::json::object()},
             {"POST", "/api/items", "create", nlohmann::json::object()},
             {"GET", "/api/items/5", "item", {{"id", "5"}}},
             {"DELETE", "/api/items/5", "delete", {{"id", "5"}}},
             {"GET", "/api/items/5/runs", "runs", {{"id", "5"}}},
             {"GET", "/health?x=1", "health", nlohmann::json::object()},
         }) {
        auto response = client.request(method, target);
        ASSERT_EQ(response.status, 200) << method << " " << target;
        EXPECT_EQ(response.json()["route"], route) << target;
        EXPECT_EQ(response.json()["captures"], captures) << target;
    }
}

TEST_F(RouterTest, UnknownPathsAreNotFoundWithAnEmptyBody) {
    for (const char* target : {"/api/items/", "/api/things", "/api/things/", "/nothing", "/api/things/1/parts",
                               "/health/"}) {
        auto response = client.get(target);
        EXPECT_EQ(response.status, 404) << target;
        EXPECT_EQ(response.body, "") << target;
    }
}

TEST_F(RouterTest, WrongMethodIsAnsweredWithAllow) {
    auto response = client.request("DELETE", "/health");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("allow"), "GET,HEAD");

    response = client.request("PUT", "/api/items/3");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.header("allow"), "GET,HEAD,DELETE");
}

TEST_F(RouterTest, HeadOfAGetRouteSendsTheLengthWithoutTheBody) {
    auto full = client.get("/health");
    auto head = client.request("HEAD", "/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(full.body.size()));
}

TEST_F(RouterTest, BodyLimitIsTwoMebibytesUnlessTheRouteRaisesIt) {
    const std::string at_limit(kDefaultBodyLimit, 'a');
    const std::string over_limit(kDefaultBodyLimit + 1, 'a');
    EXPECT_EQ(client.request("POST", "/api/upload", at_limit).body, std::to_string(at_limit.size()));
    EXPECT_EQ(client.request("POST", "/api/upload", over_limit).status, 413);
    EXPECT_EQ(client.request("POST", "/api/big-upload", over_limit).body, std::to_string(over_limit.size()));
    EXPECT_EQ(client.request("POST", "/api/big-upload", std::string(8 * 1024 * 1024 + 1, 'a')).status, 413);
}

TEST_F(RouterTest, ChunkedBodyOverTheLimitIsRefused) {
    std::string chunk(1024 * 1024, 'x');
    std::string request = "POST /api/upload HTTP/1.1\r\nHost: " + client.host() +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) request += "100000\r\n" + chunk + "\r\n";
    request += "0\r\n\r\n";
    EXPECT_TRUE(client.raw(request).bytes.starts_with("HTTP/1.1 413")) << "chunked bodies count too";
}

TEST_F(RouterTest, HandlerErrorsBecomeCodedBodies) {
    auto response = client.get("/api/fails");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.json()["error"]["message"], "No such thing");

    response = client.get("/api/throws");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body.find("boom"), std::string::npos) << "internal details stay out of the body";
}

TEST(RouterAssembly, RefusesDuplicatesAndBadPatterns) {
    auto ok = [](Request&) -> Result<Response> { return Response::empty(200); };
    {
        Router router;
        router.get("/a/{id}", ok).get("/a/{other}", ok);
        EXPECT_FALSE(router.validate()) << "same method on the same path";
    }
    {
        Router sub;
        sub.get("/", ok);
        Router router;
        router.get("/api/x", ok).nest("/api/x", std::move(sub));
        EXPECT_FALSE(router.validate()) << "a nest whose root clashes";
    }
    {
        Router router;
        router.get("no-slash", ok);
        EXPECT_FALSE(router.validate());
    }
    {
        Router router;
        router.get("/a/{id}", ok).post("/a/{id}", ok).get("/a/b", ok);
        EXPECT_TRUE(router.validate());
    }
    {
        Router router;
        router.get("/a", ok).get("/a", ok);
        Server server(std::move(router));
        ASSERT_TRUE(server.bind(0));
        EXPECT_FALSE(server.start()) << "the server refuses an invalid router";
    }
}

TEST(RouterLayers, RunOutermostLastAndWrapNotFound) {
    Router router;
    router.get("/x", [](Request& request) -> Result<Response> {
        return Response::text(200, *request.extension<std::string>());
    });
    router.layer([](Request& request, const Next& next) {
        request.set_extension(std::string("inner"));
        auto response = next(request);
        response.headers.add("x-order", "inner");
        return response;
    });
    router.layer([](Request& request, const Next& next) {
        request.set_extension(std::string("outer"));
        auto response = next(request);
        response.headers.add("x-order", "outer");
        return response;
    });
    support::TestServer server(std::move(router));
    auto response = server.client().get("/x");
    EXPECT_EQ(response.body, "inner");
    EXPECT_EQ(response.headers.size() > 0, true);
    std::vector<std::string> order;
    for (const auto& [name, value] : response.headers) {
        if (name == "x-order") order.push_back(value);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer"}));
    auto missing = server.client().get("/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.header("x-order").has_value());
}

// The interface's fallback answers unknown paths outside the layers, but an
// unknown path under the reserved prefix is the router's own: it passes the
// layers (which may refuse it) and gets the router's not-found answer.
TEST(RouterReservedPrefix, UnknownApiPathsPassTheLayersAndNeverReachTheFallback) {
    Router router;
    router.get("/api/known", named("known"));
    router.reserve_prefix("/api");
    router.not_found([](Request&) -> Result<Response> { return std::unexpected(AppError::not_found("No such route")); });
    router.fallback([](Request&) -> Result<Response> { return Response::text(200, "interface"); });
    router.layer([](Request& request, const Next& next) {
        if (request.method == Method::Post) return Response::text(403, "refused by a layer");
        auto response = next(request);
        response.headers.add("x-layered", "yes");
        return response;
    });
    support::TestServer server(std::move(router));
    auto client = server.client();

    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body_or_code;  // the plain body, or the error code of a JSON one
        bool is_layered;
    };
    for (const auto& [method, target, status, body_or_code, is_layered] : std::initializer_list<Case>{
             {"GET", "/api/unknown", 404, "NOT_FOUND", true},
             {"GET", "/api", 404, "NOT_FOUND", true},
             {"GET", "/%61pi/unknown", 404, "NOT_FOUND", true},
             {"POST", "/api/unknown", 403, "refused by a layer", false},
             {"GET", "/apis", 200, "interface", false},
             {"GET", "/settings/page", 200, "interface", false},
             {"POST", "/settings/page", 200, "interface", false},
         }) {
        auto response = client.request(method, target);
        EXPECT_EQ(response.status, status) << method << " " << target;
        if (response.json().is_object()) {
            EXPECT_EQ(response.json()["error"]["code"], body_or_code) << method << " " << target;
        } else {
            EXPECT_EQ(response.body, body_or_code) << method << " " << target;
        }
        EXPECT_EQ(response.header("x-layered").has_value(), is_layered) << method << " " << target;
    }
    EXPECT_EQ(client.get("/api/known").json()["route"], "known");
}

TEST(RouterAssembly, RefusesAReservedPrefixThatIsNotAPath) {
    for (const char* prefix : {"", "/", "api", "/api/", "/%zz"}) {
        Router router;
        router.reserve_prefix(prefix);
        EXPECT_FALSE(router.validate()) << "'" << prefix << "'";
    }
}

}  // namespace
