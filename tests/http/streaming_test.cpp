#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "http/sse.hpp"
#include "http/websocket.hpp"
#include "support/http_client.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;
using namespace std::chrono_literals;

TEST(SseEventEncoding, OneDataLinePerLine) {
    EXPECT_EQ((SseEvent{.data = "{\"a\":1}"}).encode(), "data: {\"a\":1}\n\n");
    EXPECT_EQ((SseEvent{.data = "one\ntwo", .event = "message", .id = "7"}).encode(),
              "event: message\nid: 7\ndata: one\ndata: two\n\n");
    EXPECT_EQ((SseEvent{.data = ""}).encode(), "data: \n\n");
}

// Each request to /events hands its stream to the test, which plays the producer.
class SseTest : public ::testing::Test {
protected:
    Router build() {
        Router router;
        router.get("/events", [this](Request&) -> Result<Response> {
            auto stream = SseStream::create();
            streams_.set_value(stream);
            return Response::sse(stream);
        });
        return router;
    }

    std::shared_ptr<SseStream> next_stream() {
        auto future = streams_.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    std::promise<std::shared_ptr<SseStream>> streams_;
    support::TestServer server{build(), ServerOptions{.sse_keep_alive = 50ms}};
};

TEST_F(SseTest, DeliversEventsAndKeepsAliveWhenIdle) {
    support::SseReader reader(server.port(), "/events");
    ASSERT_EQ(reader.head().status, 200);
    EXPECT_EQ(reader.head().header("content-type"), "text/event-stream");
    EXPECT_EQ(reader.head().header("cache-control"), "no-cache");
    auto stream = next_stream();

    ASSERT_TRUE(stream->send({.data = "first"}));
    ASSERT_TRUE(stream->send({.data = "second", .event = "message"}));
    std::vector<std::string> data;
    bool has_keep_alive = false;
    // Keep-alive comments may come between events; an idle stream must send one.
    while (!has_keep_alive || data.size() < 2) {
        auto message = reader.next();
        ASSERT_TRUE(message.has_value()) << "the stream ended early";
        if (message->comment) {
            EXPECT_EQ(*message->comment, "keep-alive");
            has_keep_alive = true;
        } else {
            data.push_back(message->data);
        }
    }
    EXPECT_EQ(data, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SseTest, ProducerCloseEndsTheResponse) {
    support::SseReader reader(server.port(), "/events");
    auto stream = next_stream();
    stream->send({.data = "last"});
    stream->close();
    EXPECT_FALSE(stream->send({.data = "too late"}));
    std::optional<support::SseMessage> message;
    while ((message = reader.next()) && message->comment) {
    }
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->data, "last");
    while ((message = reader.next())) EXPECT_TRUE(message->comment.has_value());
    EXPECT_TRUE(reader.has_ended());
    EXPECT_TRUE(stream->wait_closed(10s));
}

TEST_F(SseTest, ClientLeavingEndsAndFreesTheStream) {
    auto reader = std::make_unique<support::SseReader>(server.port(), "/events");
    auto stream = next_stream();
    ASSERT_TRUE(stream->send({.data = "hello"}));
    ASSERT_TRUE(reader->next().has_value());
    EXPECT_EQ(server.server().open_streams(), 1u);
    reader.reset();
    EXPECT_TRUE(stream->wait_closed(10s)) << "the server noticed the client leaving";
    EXPECT_FALSE(stream->send({.data = "nobody listens"}));
    EXPECT_FALSE(stream->is_open());
}

class EchoHandler : public WebSocketHandler {
public:
    void on_message(const std::shared_ptr<WebSocketSession>& session, const std::string& text) override {
        session->send_text("echo: " + text);
        if (text == "bye") session->close();
    }
    void on_close() override { closed.set_value(); }
    std::promise<void> closed;
};

class WebSocketTest : public ::testing::Test {
protected:
    Router build() {
        Router router;
        router.get("/ws", [this](Request&) -> Result<Response> { return Response::upgrade(handler); });
        return router;
    }
    bool handler_closed() { return handler->closed.get_future().wait_for(10s) == std::future_status::ready; }

    std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
    support::TestServer server{build()};
};

TEST_F(WebSocketTest, EchoesAndClosesFromTheServer) {
    support::WebSocketClient client(server.port(), "/ws");
    ASSERT_TRUE(client.is_connected());
    ASSERT_TRUE(client.send("hi"));
    EXPECT_EQ(client.receive(), "echo: hi");
    ASSERT_TRUE(client.send("bye"));
    EXPECT_EQ(client.receive(), "echo: bye");
    EXPECT_EQ(client.receive(), std::nullopt) << "the server closed";
    EXPECT_TRUE(handler_closed());
}

TEST_F(WebSocketTest, ClientCloseReachesTheHandler) {
    support::WebSocketClient client(server.port(), "/ws");
    ASSERT_TRUE(client.is_connected());
    ASSERT_TRUE(client.send("one"));
    EXPECT_EQ(client.receive(), "echo: one");
    client.close();
    EXPECT_TRUE(handler_closed());
}

TEST_F(WebSocketTest, PlainGetOnTheRouteIsRefused) {
    auto response = server.client().get("/ws");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "Connection header did not include 'upgrade'");
}

}  // namespace
