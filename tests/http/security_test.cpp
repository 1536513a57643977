#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/layers.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;
using namespace std::chrono_literals;

class ListenerGuardTest : public ::testing::Test {
protected:
    static Router build() {
        Router router;
        auto ok = [](Request&) -> Result<Response> { return Response::text(200, "ok"); };
        router.get("/thing", ok).post("/thing", ok).del("/thing", ok);
        router.get("/ws", [](Request&) -> Result<Response> { return Response::empty(500); });
        return router;
    }

    support::TestServer server{build(), ServerOptions{.trusted_origins = {"http://localhost:5173"}}};
    support::HttpClient client = server.client();
    std::string port = std::to_string(server.port());
};

TEST_F(ListenerGuardTest, HostMustBeOurLoopbackNameAndPort) {
    struct Case {
        std::string host;
        int status;
    };
    for (const auto& [host, status] : std::initializer_list<Case>{
             {"127.0.0.1:" + port, 200},
             {"localhost:" + port, 200},
             {"LocalHost:" + port, 200},
             {"127.0.0.1", 403},
             {"localhost", 403},
             {"127.0.0.1:1", 403},
             {"evil.example:" + port, 403},
             {"evil.example", 403},
             {"127.0.0.1.evil.example:" + port, 403},
             {"[::1]:" + port, 403},
             {"", 403},
         }) {
        auto response = client.request("GET", "/thing", {}, {{"Host", host}});
        EXPECT_EQ(response.status, status) << "Host: " << host;
        if (status == 403) {
            EXPECT_EQ(response.json()["error"]["message"], "Host not allowed") << host;
        }
    }
    auto no_host = client.raw("GET /thing HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(no_host.bytes.starts_with("HTTP/1.1 403")) << no_host.bytes;
}

TEST_F(ListenerGuardTest, ForeignOriginsMayNotChangeState) {
    struct Case {
        const char* method;
        std::string origin;  // empty: none sent
        int status;
    };
    for (const auto& [method, origin, status] : std::initializer_list<Case>{
             {"POST", "", 200},
             {"POST", "http://127.0.0.1:" + port, 200},
             {"POST", "http://localhost:" + port, 200},
             {"DELETE", "http://localhost:5173", 200},
             {"POST", "http://evil.example", 403},
             {"DELETE", "null", 403},
             {"POST", "http://127.0.0.1:" + port + "/", 403},
             {"POST", "http://localhost:5174", 403},
             {"GET", "http://evil.example", 200},
         }) {
        support::HeaderList headers;
        if (!origin.empty()) headers.emplace_back("Origin", origin);
        auto response = client.request(method, "/thing", {}, headers);
        EXPECT_EQ(response.status, status) << method << " from '" << origin << "'";
        if (status == 403) {
            EXPECT_EQ(response.json()["error"]["message"], "Origin not allowed") << origin;
        }
    }
}

TEST_F(ListenerGuardTest, WebSocketUpgradeFromAForeignOriginIsRefused) {
    support::WebSocketClient socket(server.port(), "/ws", {{"Origin", "http://evil.example"}});
    EXPECT_FALSE(socket.is_connected());
    EXPECT_EQ(socket.refusal().status, 403);
}

TEST(CorsOriginList, ReadsTheCommaList) {
    struct Case {
        const char* value;
        std::vector<std::string> origins;
    };
    for (const auto& [value, origins] : std::initializer_list<Case>{
             {" http://a.test , http://b.test ", {"http://a.test", "http://b.test"}},
             {",", {"", ""}},
             {"http://a.test,", {"http://a.test", ""}},
             {"http://a.test,http://b\x01.test,http://c\t.test", {"http://a.test", "http://c\t.test"}},
             {"\xC2\xA0http://a.test\xE3\x80\x80", {"http://a.test"}},
         }) {
        auto policy = CorsPolicy::from_list(value);
        ASSERT_TRUE(policy) << value;
        EXPECT_EQ(policy->allowed_origins, origins) << value;
    }
    EXPECT_FALSE(CorsPolicy::from_list("http://a.test, * "));
}

TEST(CorsOriginList, EnvironmentOrBuiltIn) {
    {
        support::ScopedEnv unset("CORS_ORIGIN", nullptr);
        EXPECT_EQ(CorsPolicy::from_env()->allowed_origins, CorsPolicy::built_in().allowed_origins);
    }
    {
        support::ScopedEnv empty("CORS_ORIGIN", "");
        EXPECT_EQ(CorsPolicy::from_env()->allowed_origins, CorsPolicy::built_in().allowed_origins);
    }
    {
        support::ScopedEnv set("CORS_ORIGIN", "http://x.test");
        EXPECT_EQ(CorsPolicy::from_env()->allowed_origins, std::vector<std::string>{"http://x.test"});
    }
}

// Any local page on a development server's port could drive the API, so a
// build that is not a development build trusts only the web view's origin.
TEST(CorsOriginList, TheBuiltInListTrustsNoDevelopmentServer) {
    auto built_in = CorsPolicy::built_in();
    EXPECT_TRUE(built_in.allows("morvex://localhost"));
    for (const char* origin : {"http://localhost:5173", "http://localhost:5174", "http://localhost:5175",
                               "http://localhost:5185", "http://127.0.0.1:5173", "http://127.0.0.1:5185",
                               "http://morvex.localhost", "https://morvex.localhost", "http://evil.example"}) {
        EXPECT_FALSE(built_in.allows(origin)) << origin;
    }
}

class CorsTest : public ::testing::Test {
protected:
    Router build() {
        Router router;
        router.get("/thing", [this](Request&) -> Result<Response> {
            ++handled;
            return Response::text(200, "ok");
        });
        router.layer(trace_layer());
        router.layer(cors_layer(*CorsPolicy::from_list("http://localhost:5173,http://localhost:5174")));
        return router;
    }

    std::atomic<int> handled{0};
    support::TestServer server{build()};
    support::HttpClient client = server.client();
};

TEST_F(CorsTest, PreflightIsAnsweredByThePolicy) {
    auto response = client.request("OPTIONS", "/thing", {},
                                   {{"Origin", "http://localhost:5174"},
                                    {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "x-secret"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("access-control-allow-origin"), "http://localhost:5174");
    EXPECT_EQ(response.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(response.header("access-control-allow-headers"),
              "content-type,authorization,accept,x-orvel-connection,x-orvel-tenant");
    EXPECT_EQ(response.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    EXPECT_FALSE(response.header("access-control-allow-credentials"));
    EXPECT_FALSE(response.header("access-control-max-age"));
    EXPECT_EQ(handled, 0);

    response = client.request("OPTIONS", "/thing", {},
                              {{"Origin", "http://127.0.0.1:5174"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.header("access-control-allow-origin"));
}

TEST_F(CorsTest, OtherRequestsGetTheAllowHeaderWhateverTheirStatus) {
    for (const char* target : {"/thing", "/missing"}) {
        auto response = client.get(target, {{"Origin", "http://localhost:5173"}});
        EXPECT_EQ(response.header("access-control-allow-origin"), "http://localhost:5173") << target;
        EXPECT_TRUE(response.header("vary")) << target;
    }
    auto foreign = client.get("/thing", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign.status, 200);
    EXPECT_FALSE(foreign.header("access-control-allow-origin"));
    EXPECT_EQ(handled, 2);
}

TEST(HostileClients, MalformedRequestsGetAnErrorAndTheServerGoesOn) {
    Router router;
    router.get("/thing", [](Request&) -> Result<Response> { return Response::text(200, "ok"); });
    support::TestServer server(std::move(router), ServerOptions{.read_timeout = 200ms});
    auto client = server.client();

    auto garbage = client.raw(std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 18));
    EXPECT_TRUE(garbage.bytes.starts_with("HTTP/1.1 400")) << garbage.bytes;
    EXPECT_TRUE(garbage.is_closed_by_server);

    std::string huge = "GET /thing HTTP/1.1\r\nHost: " + client.host() + "\r\nX-Big: " +
                       std::string(64 * 1024, 'a') + "\r\n\r\n";
    auto too_big = client.raw(huge);
    EXPECT_TRUE(too_big.bytes.starts_with("HTTP/1.1 431")) << too_big.bytes.substr(0, 40);

    // A client that starts a request and stalls is dropped.
    auto stalled = client.raw("GET /thing HTTP/1.1\r\nHost: " + client.host() + "\r\n", 30s);
    EXPECT_TRUE(stalled.is_closed_by_server);
    auto idle = client.raw("", 30s);
    EXPECT_TRUE(idle.is_closed_by_server);

    EXPECT_EQ(client.get("/thing").status, 200);
}

TEST(HostileClients, KeepAliveServesSeveralRequestsOnOneConnection) {
    Router router;
    router.get("/thing", [](Request&) -> Result<Response> { return Response::text(200, "ok"); });
    support::TestServer server(std::move(router), ServerOptions{.read_timeout = 200ms});
    auto client = server.client();
    std::string one = "GET /thing HTTP/1.1\r\nHost: " + client.host() + "\r\n\r\n";
    std::string last = "GET /thing HTTP/1.1\r\nHost: " + client.host() + "\r\nConnection: close\r\n\r\n";
    auto reply = client.raw(one + one + last);
    std::size_t count = 0;
    for (auto at = reply.bytes.find("HTTP/1.1 200"); at != std::string::npos;
         at = reply.bytes.find("HTTP/1.1 200", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(reply.is_closed_by_server);
}

}  // namespace
