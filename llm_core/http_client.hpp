#pragma once

// The one HTTP client of the provider clients. A transfer runs on the calling
// thread and hands the body to a callback piece by piece; a stop request ends
// it at once, also while it waits out a retry. Peers are verified against the
// system's CA store, redirects are not followed, and a request that carries a
// key goes over plain http only to this machine.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm_core/provider.hpp"
#include "llm_core/stream_framing.hpp"

namespace llm_core::http {

using Milliseconds = std::chrono::milliseconds;

// The limits of a streamed answer.
struct StreamTimeouts {
    // The longest wait for the first piece of the body (a local model may
    // need a long cold start before its first token).
    Milliseconds prefill_timeout = std::chrono::seconds(120);
    // The longest silence between two later pieces.
    Milliseconds chunk_idle_timeout = std::chrono::seconds(600);

    // The longer of the two: no single read of a client waits longer.
    Milliseconds read_timeout() const { return std::max(prefill_timeout, chunk_idle_timeout); }
};

struct ClientSettings {
    Milliseconds connect_timeout = std::chrono::seconds(10);  // TCP and TLS
    Milliseconds read_timeout = std::chrono::seconds(600);
    std::chrono::seconds pooled_connection_idle{60};
    std::chrono::seconds tcp_keepalive{30};

    static ClientSettings from(const StreamTimeouts& timeouts) {
        ClientSettings settings;
        settings.read_timeout = timeouts.read_timeout();
        return settings;
    }
};

struct Header {
    std::string name;
    std::string value;
    // A key or token: the value is never logged, and the request it is in is
    // refused over plain http to a host other than this machine.
    bool is_secret = false;
};

struct Request {
    std::string method = "POST";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Set when the URL itself carries a key (a query parameter); keys in
    // headers are marked on the header.
    bool is_url_secret = false;

    bool carries_secret() const;
};

// The limits of one transfer's reads.
struct ReadLimits {
    Milliseconds first_byte = std::chrono::seconds(600);  // from sending until the first piece of the body
    Milliseconds idle = std::chrono::seconds(600);        // between later pieces

    static ReadLimits from(const StreamTimeouts& timeouts) {
        return {timeouts.prefill_timeout, timeouts.chunk_idle_timeout};
    }
};

// Repeating a request refused with 429: the wait is the answer's retry-after
// seconds when it gives a whole number, else `first_delay` doubled per retry,
// never more than `max_delay`. The wait ends at once on a stop request.
struct RetryPolicy {
    int max_retries = 3;
    std::chrono::seconds first_delay{5};
    std::chrono::seconds max_delay{60};
    // The warning logged before each wait, with the fields attempt,
    // max_retries and retry_after_secs.
    std::string log_target;
    std::string log_message;
};

// A retry-after header's whole seconds: visible ASCII, an optional '+', then
// decimal digits within 64 bits. A date, a fraction or a sign '-' give none.
std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value);
// The wait before retry number `retry` (1, 2, 3, ...).
std::chrono::seconds retry_delay(const RetryPolicy& policy, int retry,
                                 std::optional<std::uint64_t> retry_after);

struct ResponseHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::optional<std::string> header(std::string_view lower_case_name) const;
    bool is_success() const { return status >= 200 && status <= 299; }
};

// How a transfer ended.
struct TransferResult {
    enum class Kind {
        Completed,         // a 2xx answer whose body ended
        FailedStatus,      // an answer outside 2xx; `body` holds its text (empty if it could not be read)
        FirstByteTimeout,  // no piece of the body within ReadLimits::first_byte
        IdleTimeout,       // silence longer than ReadLimits::idle between pieces
        Transport,         // connection, TLS or read failure; `error` holds the text
        Refused,           // not sent: a key over plain http to another machine, or a malformed URL
        Stopped,           // the stop token was requested, or the body callback declined a piece
    };
    Kind kind = Kind::Completed;
    ResponseHead head;
    std::string body;
    std::string error;
    int attempts = 1;

    bool is_timeout() const { return kind == Kind::FirstByteTimeout || kind == Kind::IdleTimeout; }
};

// The provider error for a transfer that did not complete: 429 gives
// RateLimited, another failed status Api, a stall Timeout, the rest Http.
LlmError to_llm_error(const TransferResult& result, std::string_view provider);

// Receives each piece of a 2xx body; returning false ends the transfer (Stopped).
using BodySink = std::function<bool(std::string_view piece)>;

class HttpClient {
public:
    // Copies share one pool of connections (and TLS sessions and DNS
    // answers); building a client does not connect.
    explicit HttpClient(ClientSettings settings = {});
    explicit HttpClient(const StreamTimeouts& timeouts) : HttpClient(ClientSettings::from(timeouts)) {}

    const ClientSettings& settings() const;

    // Sends the request and streams a 2xx body into `on_body` on this thread.
    // `on_head` (optional) sees the head of a 2xx answer before its body.
    // With a retry policy a 429 is repeated after the policy's wait.
    TransferResult stream(const Request& request, const BodySink& on_body, const ReadLimits& limits,
                          std::stop_token stop, const RetryPolicy* retry = nullptr,
                          const std::function<void(const ResponseHead&)>& on_head = {}) const;

    // Sends the request and keeps the whole body, for short answers.
    TransferResult fetch(const Request& request, const ReadLimits& limits, std::stop_token stop) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// True when the URL's host is this machine: 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_url(std::string_view url);
// The URL for a log line: user and password, query and fragment are replaced
// by "[redacted]" (a key may travel in any of them). A URL that does not
// parse gives "[unparsable url]".
std::string redact_url(std::string_view url);

}  // namespace llm_core::http
