#pragma once

// The one interface through which the system talks to a language model, the
// error that travels inside its streams, and the stream itself.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "llm_core/message.hpp"

namespace llm_core {

// The failure of a provider call. Its text (to_string) is what callers log
// and show to the user.
struct LlmError {
    enum class Kind {
        Http,         // a transport failure: no answer, or the body broke off
        Api,          // the vendor answered with a failure status other than 429
        Parse,        // an answer whose content could not be read
        Timeout,      // the answer stalled beyond the provider's limit
        RateLimited,  // the vendor answered 429
    };

    Kind kind = Kind::Http;
    std::string provider;      // Api, RateLimited: "claude", "gemini", "openai", "mock", ...
    std::string body;          // Api, RateLimited: the answer's text, unchanged
    std::uint16_t status = 0;  // Api
    std::string message;       // Http: the transport's text; Parse: why

    static LlmError http(std::string message) { return {Kind::Http, {}, {}, 0, std::move(message)}; }
    static LlmError api(std::string provider, std::uint16_t status, std::string body) {
        return {Kind::Api, std::move(provider), std::move(body), status, {}};
    }
    static LlmError parse(std::string message) { return {Kind::Parse, {}, {}, 0, std::move(message)}; }
    static LlmError timeout() { return {Kind::Timeout, {}, {}, 0, {}}; }
    static LlmError rate_limited(std::string provider, std::string body) {
        return {Kind::RateLimited, std::move(provider), std::move(body), 429, {}};
    }

    // "HTTP error: ...", "API error from claude: status 400 - x", "Parse error: ...",
    // "Timeout", "Rate limited by gemini (upstream 429): x".
    std::string to_string() const;
    bool operator==(const LlmError&) const = default;
};

template <class T>
using LlmItem = std::expected<T, LlmError>;

// What a producer of a stream holds: the sending end and the stop token
// that is requested when the consumer drops the stream.
template <class T>
class StreamSender {
public:
    StreamSender(std::shared_ptr<orvel_backend::Channel<LlmItem<T>>> channel, std::stop_token stop)
        : channel_(std::move(channel)), stop_(std::move(stop)) {}

    // Hands over one item, waiting while the consumer is behind. False when
    // the consumer has gone: the producer then ends without further work.
    bool send(T value) { return channel_->send(LlmItem<T>(std::move(value)), stop_); }
    // Hands over the error item that ends the stream. Nothing may follow it.
    void fail(LlmError error) {
        channel_->send(LlmItem<T>(std::unexpected(std::move(error))), stop_);
        channel_->close();
    }
    bool is_consumer_gone() const { return stop_.stop_requested() || channel_->is_closed(); }
    // Requested when the consumer drops the stream; pass it to every wait.
    const std::stop_token& stop_token() const { return stop_; }

private:
    std::shared_ptr<orvel_backend::Channel<LlmItem<T>>> channel_;
    std::stop_token stop_;
};

// The stream a provider operation returns: items handed out one at a time
// until the end. Each item is a value or an LlmError, and an error item is the
// last. Dropping the stream before its end stops its producer: a transfer in
// flight or a retry back-off ends at once, and the destructor waits for that.
template <class T>
class LlmStream {
public:
    using Item = LlmItem<T>;
    using Producer = std::function<void(StreamSender<T>&)>;

    // Runs `produce` on a thread of its own, feeding a channel of `capacity`
    // items. The channel closes when `produce` returns.
    static LlmStream spawn(std::size_t capacity, Producer produce) {
        LlmStream stream;
        stream.channel_ = std::make_shared<orvel_backend::Channel<Item>>(capacity);
        stream.producer_ =
            std::jthread([channel = stream.channel_, produce = std::move(produce)](std::stop_token stop) {
                StreamSender<T> sender(channel, std::move(stop));
                produce(sender);
                channel->close();
            });
        return stream;
    }

    // A stream whose items are all known already.
    static LlmStream from_items(std::vector<Item> items) {
        LlmStream stream;
        stream.channel_ = std::make_shared<orvel_backend::Channel<Item>>();
        for (auto& item : items) stream.channel_->send(std::move(item));
        stream.channel_->close();
        return stream;
    }

    LlmStream(LlmStream&&) noexcept = default;
    LlmStream& operator=(LlmStream&& other) noexcept {
        if (this != &other) {
            release();
            channel_ = std::move(other.channel_);
            producer_ = std::move(other.producer_);
        }
        return *this;
    }
    ~LlmStream() { release(); }

    // The next item; none at the end of the stream, or once `stop` is
    // requested while waiting.
    std::optional<Item> next(std::stop_token stop = {}) {
        if (!channel_) return std::nullopt;
        return channel_->receive(std::move(stop));
    }

    // Every remaining item, in order (tests and one-shot callers).
    std::vector<Item> collect() {
        std::vector<Item> items;
        while (auto item = next()) items.push_back(std::move(*item));
        return items;
    }

private:
    LlmStream() = default;

    void release() {
        if (channel_) channel_->abandon();
        if (producer_.joinable()) {
            producer_.request_stop();
            producer_.join();
        }
        channel_.reset();
    }

    std::shared_ptr<orvel_backend::Channel<Item>> channel_;
    std::jthread producer_;
};

// A language-model provider. Holders share one instance across threads; the
// operations keep no per-call state in the provider, return at once without
// waiting for the network, and never fail themselves: every failure arrives
// as the stream's last item.
class LlmProvider {
public:
    virtual ~LlmProvider() = default;
    // "claude", "gemini", "openai", "mock", ...
    virtual std::string_view provider_name() const = 0;
    virtual const std::string& model() const = 0;

    // A one-shot completion of one user prompt; with a schema the provider
    // asks for JSON that conforms to it.
    virtual LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                                  const std::optional<nlohmann::json>& json_schema) const = 0;
    // One model call of a conversation.
    virtual LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const = 0;
};

using SharedProvider = std::shared_ptr<const LlmProvider>;

}  // namespace llm_core
