// The fake provider's own promises, the ones provider clients lean on when
// they test their fault handling: the faults reach the wire as claimed, the
// queue hands each reply out once under concurrent requests, and the gateway
// speaks the system's own stream items (no official SDK judges that one).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider/fake_provider_server.hpp"
#include "support/http_client.hpp"

namespace {

using namespace support::fake_provider;
using nlohmann::json;
using namespace std::chrono_literals;

// One request on a fresh connection ("connection: close"), with every read
// of the answer kept as it arrived.
class RawExchange {
public:
    RawExchange(std::uint16_t port, std::string_view target, const json& body) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string text = body.dump();
        std::ostringstream request;
        request << "POST " << target << " HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n"
                << "content-length: " << text.size() << "\r\nconnection: close\r\n\r\n"
                << text;
        const std::string bytes = request.str();
        is_sent_ =
            ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    ~RawExchange() {
        if (socket_ >= 0) ::close(socket_);
    }

    // Reads until the server closes or nothing comes for `quiet`; true when
    // the server closed.
    bool read_all(std::chrono::milliseconds quiet = 10s) {
        while (read_once(quiet)) {
        }
        return is_closed_;
    }

    // One read; false when nothing came in time or the connection closed.
    bool read_once(std::chrono::milliseconds wait) {
        pollfd descriptor{.fd = socket_, .events = POLLIN, .revents = 0};
        if (!is_sent_ || ::poll(&descriptor, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
        if (count <= 0) {
            is_closed_ = true;
            return false;
        }
        reads_.emplace_back(buffer, static_cast<std::size_t>(count));
        return true;
    }

    std::string bytes() const {
        std::string all;
        for (const auto& read : reads_) all += read;
        return all;
    }
    const std::vector<std::string>& reads() const { return reads_; }
    std::string head() const { return bytes().substr(0, bytes().find("\r\n\r\n")); }
    std::string raw_body() const {
        const std::string all = bytes();
        const auto end = all.find("\r\n\r\n");
        return end == std::string::npos ? "" : all.substr(end + 4);
    }

private:
    int socket_ = -1;
    bool is_sent_ = false;
    bool is_closed_ = false;
    std::vector<std::string> reads_;
};

struct Dechunked {
    std::string payload;
    bool is_complete = false;  // the last, empty chunk arrived
};

// The payload of a chunked body, as far as it is whole.
Dechunked dechunk(std::string_view body) {
    Dechunked result;
    for (;;) {
        const auto line_end = body.find("\r\n");
        if (line_end == std::string_view::npos) return result;
        const std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
        body.remove_prefix(line_end + 2);
        if (size == 0) {
            result.is_complete = true;
            return result;
        }
        if (body.size() < size + 2) {
            result.payload += body;  // announced but not all sent
            return result;
        }
        result.payload += body.substr(0, size);
        body.remove_prefix(size + 2);
    }
}

std::vector<json> ndjson_lines(std::string_view text) {
    std::vector<json> lines;
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

const json kAnthropicStream = {
    {"model", "claude-test"}, {"max_tokens", 100}, {"stream", true}, {"messages", json::array()}};
const json kOpenAiStream = {{"model", "gpt-test"}, {"stream", true}, {"messages", json::array()}};
const json kGatewayConversation = {{"user_id", "00000000-0000-0000-0000-000000000001"},
                                   {"request", {{"model", "m"}}}};

ToolCall write_file_call() {
    return ToolCall{.id = "call_1",
                    .name = "write_file",
                    .arguments = {{"path", "/tmp/report.txt"}},
                    .fragments = {R"({"path":"/tmp/re)", R"(port.txt"})"}};
}

TEST(FakeProviderFaults, SplitCharacterArrivesInTwoReads) {
    FakeProviderServer fake(Options{.split_pause = 200ms});
    Reply reply = Reply::text("añb");
    reply.faults.split_multibyte_characters = true;
    fake.enqueue(reply);

    RawExchange exchange(fake.port(), "/v1/messages", kAnthropicStream);
    ASSERT_TRUE(exchange.read_all());

    // "ñ" is C3 B1: the read that brings C3 must end before B1 is sent.
    const std::string all = exchange.bytes();
    const std::size_t lead = all.find('\xC3');
    const std::size_t continuation = all.find('\xB1');
    ASSERT_NE(lead, std::string::npos);
    ASSERT_NE(continuation, std::string::npos);
    std::size_t read_end = 0;
    for (const auto& read : exchange.reads()) {
        read_end += read.size();
        if (read_end > lead) break;
    }
    EXPECT_LE(read_end, continuation) << "the two bytes of the character arrive in different reads";
    EXPECT_NE(exchange.raw_body().find("\xC3\r\n"), std::string::npos)
        << "the chunk ends inside the character";

    const Dechunked body = dechunk(exchange.raw_body());
    EXPECT_TRUE(body.is_complete);
    EXPECT_NE(body.payload.find(R"("text":"añb")"), std::string::npos) << body.payload;
}

TEST(FakeProviderFaults, CutInsideToolArgumentsLeavesABrokenBody) {
    struct Case {
        const char* target;
        json request;
        const char* end_marker;  // what a whole answer would end with
    };
    for (const auto& [target, request, end_marker] :
         std::initializer_list<Case>{{"/v1/messages", kAnthropicStream, "message_stop"},
                                     {"/v1/chat/completions", kOpenAiStream, "[DONE]"},
                                     {"/v1/stream-conversation", kGatewayConversation, R"("done")"}}) {
        FakeProviderServer fake;
        Reply reply = Reply::text_and_tool("Writing it.", write_file_call());
        reply.faults.cut_after_text = "/tmp/re";
        fake.enqueue(reply);

        RawExchange exchange(fake.port(), target, request);
        ASSERT_TRUE(exchange.read_all()) << target << ": the server closes the connection";
        const std::string body = exchange.raw_body();
        EXPECT_TRUE(body.ends_with("/tmp/re")) << target << ": " << body;
        const Dechunked dechunked = dechunk(body);
        EXPECT_FALSE(dechunked.is_complete) << target;
        EXPECT_EQ(dechunked.payload.find(end_marker), std::string::npos) << target;
        EXPECT_NE(dechunked.payload.find("Writing it."), std::string::npos) << target;
    }
}

TEST(FakeProviderFaults, CutAfterBytesShortensAWholeAnswer) {
    FakeProviderServer fake;
    Reply reply = Reply::text("a complete sentence");
    reply.faults.cut_after_bytes = 20;
    fake.enqueue(reply);

    json request = kAnthropicStream;
    request["stream"] = false;
    RawExchange exchange(fake.port(), "/v1/messages", request);
    ASSERT_TRUE(exchange.read_all());
    const std::string head = exchange.head();
    const auto length_at = head.find("content-length: ");
    ASSERT_NE(length_at, std::string::npos) << head;
    EXPECT_GT(std::stoul(head.substr(length_at + 16)), 20u);
    EXPECT_EQ(exchange.raw_body().size(), 20u);
}

TEST(FakeProviderFaults, StatusFaultCarriesItsHeadersAndTheProtocolsErrorBody) {
    struct Case {
        const char* target;
        json request;
        const char* error_text;
    };
    FakeProviderServer fake;
    support::HttpClient client(fake.port());
    for (const auto& [target, request, error_text] : std::initializer_list<Case>{
             {"/v1/messages", kAnthropicStream, R"("type":"rate_limit_error")"},
             {"/v1/chat/completions", kOpenAiStream, R"("error":{)"},
             {"/v1beta/models/gemini-test:streamGenerateContent?alt=sse", json::object(),
              "RESOURCE_EXHAUSTED"},
             {"/api/chat",
              {{"model", "llama"}, {"messages", json::array({{{"role", "user"}, {"content", "x"}}})}},
              R"("error":)"}}) {
        fake.enqueue(Reply::failing(429, {}, {{"retry-after", "7"}}));
        fake.enqueue(Reply::text("after the fault"));

        auto refused = client.send_json("POST", target, request);
        EXPECT_EQ(refused.status, 429) << target;
        EXPECT_EQ(refused.header("retry-after"), "7") << target;
        EXPECT_NE(refused.body.find(error_text), std::string::npos) << target << ": " << refused.body;

        auto answered = client.send_json("POST", target, request);
        EXPECT_EQ(answered.status, 200) << target;
        EXPECT_NE(answered.body.find("after the fault"), std::string::npos) << target;
    }

    fake.enqueue(Reply::failing(503, "upstream down"));
    auto given_body = client.send_json("POST", "/v1/messages", kAnthropicStream);
    EXPECT_EQ(given_body.status, 503);
    EXPECT_EQ(given_body.body, "upstream down");
}

TEST(FakeProviderFaults, StreamErrorEndsTheStreamAfterTheGivenPieces) {
    FakeProviderServer fake;
    Reply reply;
    reply.pieces = {Piece::of_text("one"), Piece::of_text("two"), Piece::of_text("three")};
    reply.faults.stream_error = StreamError{.after_pieces = 2};
    fake.enqueue(reply);

    RawExchange exchange(fake.port(), "/v1/messages", kAnthropicStream);
    ASSERT_TRUE(exchange.read_all());
    const std::string payload = dechunk(exchange.raw_body()).payload;
    EXPECT_NE(payload.find("two"), std::string::npos);
    EXPECT_EQ(payload.find("three"), std::string::npos);
    EXPECT_TRUE(payload.ends_with(
        "event: error\ndata: "
        "{\"error\":{\"message\":\"Overloaded\",\"type\":\"overloaded_error\"},\"type\":\"error\"}\n\n"))
        << payload;
}

TEST(FakeProviderFaults, StallHoldsTheBodyUntilStopEndsIt) {
    FakeProviderServer fake;
    Reply reply = Reply::text("late");
    reply.faults.stall_before_body = 60s;
    fake.enqueue(reply);

    RawExchange exchange(fake.port(), "/v1/chat/completions", kOpenAiStream);
    ASSERT_TRUE(exchange.read_once(10s));
    EXPECT_TRUE(exchange.bytes().starts_with("HTTP/1.1 200"));
    EXPECT_FALSE(exchange.read_once(300ms)) << "no body byte during the stall";

    auto stopped = std::async(std::launch::async, [&] { fake.stop(); });
    EXPECT_TRUE(exchange.read_all()) << "stop ends the stall and closes the connection";
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(exchange.raw_body(), "");
}

TEST(FakeProviderQueue, HandsOutEachReplyOnceThenTheDefault) {
    FakeProviderServer fake;
    fake.set_default_reply(Reply::text("default"));
    fake.enqueue(Reply::text("first"));
    fake.enqueue(Reply::text("second"));
    support::HttpClient client(fake.port());
    auto completion = [&] {
        auto response =
            client.send_json("POST", "/v1/stream-completion", {{"user_id", "u"}, {"prompt", "p"}});
        return ndjson_lines(response.body).at(0).value("content", "");
    };

    // Listings and Ollama unload calls answer without taking a reply.
    EXPECT_EQ(client.get("/api/tags").status, 200);
    EXPECT_EQ(client.get("/v1/models").status, 200);
    auto unload = client.send_json("POST", "/api/generate", {{"model", "llama"}, {"keep_alive", 0}});
    EXPECT_EQ(unload.json().value("done_reason", ""), "unload");
    EXPECT_EQ(fake.queued(), 2u);

    EXPECT_EQ(completion(), "first");
    EXPECT_EQ(completion(), "second");
    EXPECT_EQ(completion(), "default");
    EXPECT_EQ(completion(), "default");

    // Another process scripts the fake through the control route, with the
    // reply's JSON form.
    auto queued =
        client.send_json("POST", "/_fake/replies",
                         json::array({Reply::failing(429, "slow down", {{"retry-after", "3"}}).to_json(),
                                      Reply::text("via control").to_json()}));
    EXPECT_EQ(queued.status, 204);
    auto refused = client.send_json("POST", "/v1/stream-completion", {{"user_id", "u"}, {"prompt", "p"}});
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("retry-after"), "3");
    EXPECT_EQ(refused.body, "slow down");
    EXPECT_EQ(completion(), "via control");

    // A reply that does not read is refused and queues nothing.
    auto malformed =
        client.send_json("POST", "/_fake/replies", {{"pieces", json::array({{{"tool_call", 1}}})}});
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(fake.queued(), 0u);
}

TEST(FakeProviderQueue, ConcurrentRequestsTakeDistinctRepliesAndAreAllRecorded) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10;
    FakeProviderServer fake;
    for (int index = 0; index < kThreads * kPerThread; ++index)
        fake.enqueue(Reply::text("reply-" + std::to_string(index)));

    std::vector<std::future<std::vector<std::string>>> workers;
    for (int thread = 0; thread < kThreads; ++thread)
        workers.push_back(std::async(std::launch::async, [&, thread] {
            support::HttpClient client(fake.port());
            std::vector<std::string> texts;
            for (int index = 0; index < kPerThread; ++index) {
                auto response = client.send_json("POST", "/v1/stream-completion",
                                                 {{"user_id", "u"}, {"prompt", std::to_string(thread)}},
                                                 {{"x-api-key", "key-" + std::to_string(thread)}});
                texts.push_back(ndjson_lines(response.body).at(0).value("content", ""));
            }
            return texts;
        }));
    std::multiset<std::string> texts;
    for (auto& worker : workers)
        for (auto& text : worker.get()) texts.insert(text);

    std::set<std::string> distinct(texts.begin(), texts.end());
    EXPECT_EQ(texts.size(), distinct.size()) << "no reply is handed out twice";
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kPerThread});
    EXPECT_FALSE(distinct.contains("Hello from the fake provider."));

    const auto recorded = fake.requests();
    ASSERT_EQ(recorded.size(), std::size_t{kThreads * kPerThread});
    for (const auto& request : recorded) {
        EXPECT_EQ(request.protocol, Protocol::gateway);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("X-API-KEY"), "key-" + request.json().value("prompt", "?"));
    }
}

TEST(FakeProviderGateway, ConversationStreamsTheSystemsOwnEvents) {
    FakeProviderServer fake;
    Reply reply = Reply::text_and_tool("Writing it.", write_file_call());
    reply.usage = Usage{.input_tokens = 3,
                        .output_tokens = 1,
                        .cache_creation_input_tokens = 2,
                        .cache_read_input_tokens = 4};
    fake.enqueue(reply);
    support::HttpClient client(fake.port());

    auto response = client.send_json("POST", "/v1/stream-conversation", kGatewayConversation);
    EXPECT_EQ(response.header("content-type"), "application/x-ndjson");
    const std::vector<json> expected = {
        {{"type", "text_delta"}, {"text", "Writing it."}},
        {{"type", "tool_use_start"}, {"id", "call_1"}, {"name", "write_file"}},
        {{"type", "tool_use_input_delta"}, {"json", R"({"path":"/tmp/re)"}},
        {{"type", "tool_use_input_delta"}, {"json", R"(port.txt"})"}},
        {{"type", "tool_use_complete"},
         {"id", "call_1"},
         {"name", "write_file"},
         {"input", {{"path", "/tmp/report.txt"}}}},
        {{"type", "usage"},
         {"input_tokens", 3},
         {"output_tokens", 1},
         {"cache_creation_input_tokens", 2},
         {"cache_read_input_tokens", 4}},
        {{"type", "stop"}, {"reason", "tool_use"}},
        {{"type", "done"}}};
    EXPECT_EQ(ndjson_lines(response.body), expected);

    fake.enqueue(Reply::text("Hello"));
    auto completion = client.send_json("POST", "/v1/stream-completion", {{"user_id", "u"}, {"prompt", "p"}});
    const std::vector<json> completion_lines = {
        {{"type", "text"}, {"content", "Hello"}},
        {{"type", "usage"}, {"input_tokens", 10}, {"output_tokens", 5}}};
    EXPECT_EQ(ndjson_lines(completion.body), completion_lines);

    auto key = client.send_json("PUT", "/v1/keys/00000000-0000-0000-0000-000000000001/active",
                                {{"provider", nullptr}});
    EXPECT_EQ(key.status, 204);
    EXPECT_EQ(fake.requests().back().json(), json({{"provider", nullptr}}));
}

}  // namespace
