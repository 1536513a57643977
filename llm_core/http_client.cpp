#include "llm_core/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <mutex>

#include "core/channel.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace llm_core::http {
namespace {

namespace log = orvel_backend::log;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "orvel_llm_core::http";
constexpr std::string_view kKeyOverPlainHttp =
    "refusing to send an API key over plain http to a host that is not loopback";
// A refused answer's body is kept for the error item; beyond this it is cut.
constexpr std::size_t kMaxErrorBodyBytes = 1 << 20;
// A wait on the transfer wakes at least this often, to check its limits.
constexpr Milliseconds kMaxPollWait{1000};

// Boost.URL 1.81 takes "http://127.0.0.1.evil.com/" for the host 127.0.0.1
// followed by the path ".evil.com/", while a resolver goes to evil.com. A
// path after an authority starts with '/', so such a parse is refused here.
std::optional<boost::urls::url_view> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    auto path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && !path.starts_with('/')) return std::nullopt;
    return *parsed;
}

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer share with its loop.
struct TransferState {
    const BodySink* sink = nullptr;
    const std::function<void(const ResponseHead&)>* on_head = nullptr;
    ResponseHead head;
    bool has_body = false;
    bool is_declined = false;  // the sink declined a piece
    Clock::time_point last_piece;
    std::string failed_body;
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer (100 Continue) is replaced by the next.
        state.head = ResponseHead{};
        auto first_space = line.find(' ');
        if (first_space != std::string_view::npos) {
            auto code = line.substr(first_space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), state.head.status);
        }
        return line.size();
    }
    auto trimmed = orvel_backend::text::trim(line);
    if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
        state.head.headers.emplace_back(orvel_backend::text::to_lower_ascii(trimmed.substr(0, colon)),
                                        std::string(orvel_backend::text::trim(trimmed.substr(colon + 1))));
    }
    return line.size();
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    std::string_view piece(data, size * count);
    if (!state.head.is_success()) {
        auto room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, state.failed_body.size());
        state.failed_body.append(piece.substr(0, room));
    } else {
        if (!state.has_body && *state.on_head) (*state.on_head)(state.head);
        if (!(*state.sink)(piece)) {
            state.is_declined = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // Taken after the sink returns: time the consumer spends is not the server's silence.
    state.has_body = true;
    state.last_piece = Clock::now();
    return piece.size();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool has_header(const Request& request, std::string_view lower_case_name) {
    for (const auto& header : request.headers)
        if (orvel_backend::text::eq_ignore_ascii_case(header.name, lower_case_name)) return true;
    return false;
}

std::optional<std::string> refusal(const Request& request) {
    auto parsed = parse_url(request.url);
    if (!parsed) return "malformed URL " + redact_url(request.url);
    auto scheme = orvel_backend::text::to_lower_ascii(parsed->scheme());
    if (scheme != "http" && scheme != "https") return "unsupported URL scheme in " + redact_url(request.url);
    if (scheme == "http" && request.carries_secret() && !is_loopback_url(request.url))
        return std::string(kKeyOverPlainHttp);
    // A line break in a header (a pasted key with its newline) would end the
    // header early and start another; the value itself is not shown.
    for (const auto& header : request.headers)
        if ((header.name + header.value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return "invalid value of the header " + header.name.substr(0, header.name.find_first_of("\r\n"));
    return std::nullopt;
}

}  // namespace

struct HttpClient::Shared {
    ClientSettings settings;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit Shared(ClientSettings client_settings) : settings(client_settings) {
        initialise_curl_once();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[data].unlock();
    }

    TransferResult run(const Request& request, const BodySink& sink, const ReadLimits& limits,
                       const std::stop_token& stop, const std::function<void(const ResponseHead&)>& on_head);
};

bool Request::carries_secret() const {
    if (is_url_secret) return true;
    for (const auto& header : headers)
        if (header.is_secret) return true;
    return false;
}

std::optional<std::string> ResponseHead::header(std::string_view lower_case_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_case_name) return value;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_retry_after_seconds(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char digit : value)
        if (digit < '0' || digit > '9') return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return seconds;
}

std::chrono::seconds retry_delay(const RetryPolicy& policy, int retry,
                                 std::optional<std::uint64_t> retry_after) {
    std::uint64_t limit = static_cast<std::uint64_t>(policy.max_delay.count());
    if (retry_after) return std::chrono::seconds(std::min(*retry_after, limit));
    std::uint64_t delay = static_cast<std::uint64_t>(policy.first_delay.count());
    for (int doubling = 1; doubling < retry && delay < limit; ++doubling) delay *= 2;
    return std::chrono::seconds(std::min(delay, limit));
}

LlmError to_llm_error(const TransferResult& result, std::string_view provider) {
    switch (result.kind) {
        case TransferResult::Kind::FailedStatus:
            if (result.head.status == 429) return LlmError::rate_limited(std::string(provider), result.body);
            return LlmError::api(std::string(provider), static_cast<std::uint16_t>(result.head.status),
                                 result.body);
        case TransferResult::Kind::FirstByteTimeout:
        case TransferResult::Kind::IdleTimeout:
            return LlmError::timeout();
        case TransferResult::Kind::Stopped:
            return LlmError::http("the request was stopped");
        case TransferResult::Kind::Completed:
        case TransferResult::Kind::Transport:
        case TransferResult::Kind::Refused:
            break;
    }
    return LlmError::http(result.error);
}

HttpClient::HttpClient(ClientSettings settings) : shared_(std::make_shared<Shared>(settings)) {}

const ClientSettings& HttpClient::settings() const {
    return shared_->settings;
}

TransferResult HttpClient::stream(const Request& request, const BodySink& on_body, const ReadLimits& limits,
                                  std::stop_token stop, const RetryPolicy* retry,
                                  const std::function<void(const ResponseHead&)>& on_head) const {
    for (int attempt = 1;; ++attempt) {
        TransferResult result = shared_->run(request, on_body, limits, stop, on_head);
        result.attempts = attempt;
        bool is_rate_limited = result.kind == TransferResult::Kind::FailedStatus && result.head.status == 429;
        if (!is_rate_limited || retry == nullptr || attempt > retry->max_retries) return result;

        std::optional<std::uint64_t> retry_after;
        if (auto header = result.head.header("retry-after")) retry_after = parse_retry_after_seconds(*header);
        auto wait = retry_delay(*retry, attempt, retry_after);
        log::emit(log::Level::Warn,
                  retry->log_target.empty() ? kLogTarget : std::string_view(retry->log_target),
                  retry->log_message.empty() ? "rate limited; sleeping and retrying" : retry->log_message,
                  {log::field("attempt", static_cast<long long>(attempt)),
                   log::field("max_retries", static_cast<long long>(retry->max_retries)),
                   log::field("retry_after_secs", static_cast<long long>(wait.count()))});
        if (!orvel_backend::sleep_unless_stopped(wait, stop)) {
            result.kind = TransferResult::Kind::Stopped;
            return result;
        }
    }
}

TransferResult HttpClient::fetch(const Request& request, const ReadLimits& limits,
                                 std::stop_token stop) const {
    std::string body;
    BodySink keep = [&body](std::string_view piece) {
        body.append(piece);
        return true;
    };
    TransferResult result = shared_->run(request, keep, limits, stop, {});
    if (result.kind == TransferResult::Kind::Completed) result.body = std::move(body);
    return result;
}

TransferResult HttpClient::Shared::run(const Request& request, const BodySink& sink, const ReadLimits& limits,
                                       const std::stop_token& stop,
                                       const std::function<void(const ResponseHead&)>& on_head) {
    TransferResult result;
    if (auto reason = refusal(request)) {
        log::warn(kLogTarget, "{} {} not sent: {}", request.method, redact_url(request.url), *reason);
        result.kind = TransferResult::Kind::Refused;
        result.error = std::move(*reason);
        return result;
    }
    log::debug(kLogTarget, "{} {}", request.method, redact_url(request.url));

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.kind = TransferResult::Kind::Transport;
        result.error = "could not set up the HTTP transfer";
        return result;
    }

    curl_slist* raw_headers = nullptr;
    for (const auto& header : request.headers)
        raw_headers = curl_slist_append(raw_headers, (header.name + ": " + header.value).c_str());
    if (!request.body.empty() && !has_header(request, "content-type"))
        raw_headers = curl_slist_append(raw_headers, "content-type: application/json");
    // No "Expect: 100-continue" round trip before larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, HeaderListDeleter> header_list(raw_headers);

    TransferState state;
    state.sink = &sink;
    state.on_head = &on_head;
    std::array<char, CURL_ERROR_SIZE> error_text{};

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.pooled_connection_idle.count()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body_piece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    // A proxy from the environment would carry a plain-http key for a local
    // model server across the network.
    if (is_loopback_url(request.url)) curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    curl_multi_add_handle(multi.get(), handle);
    auto first_byte = std::min(limits.first_byte, settings.read_timeout);
    auto idle = std::min(limits.idle, settings.read_timeout);
    auto started = Clock::now();
    std::optional<TransferResult::Kind> ended_early;
    {
        // A stop wakes the wait below at once instead of at its next time-out.
        std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });
        for (;;) {
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            if (running == 0 || state.is_declined) break;
            if (stop.stop_requested()) {
                ended_early = TransferResult::Kind::Stopped;
                break;
            }
            auto now = Clock::now();
            auto deadline = state.has_body ? state.last_piece + idle : started + first_byte;
            if (now >= deadline) {
                ended_early = state.has_body ? TransferResult::Kind::IdleTimeout
                                             : TransferResult::Kind::FirstByteTimeout;
                break;
            }
            auto wait = std::min(std::chrono::duration_cast<Milliseconds>(deadline - now) + Milliseconds(1),
                                 kMaxPollWait);
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }

    CURLcode code = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
    curl_multi_remove_handle(multi.get(), handle);

    result.head = state.head;
    bool is_failed_status = state.head.status != 0 && !state.head.is_success();
    if (state.is_declined || ended_early == TransferResult::Kind::Stopped) {
        result.kind = TransferResult::Kind::Stopped;
    } else if (is_failed_status) {
        // A refusal whose body could not be read whole carries no body text.
        result.kind = TransferResult::Kind::FailedStatus;
        if (!ended_early && code == CURLE_OK) result.body = std::move(state.failed_body);
    } else if (ended_early) {
        result.kind = *ended_early;
        result.error = "Timeout";
    } else if (code != CURLE_OK) {
        result.kind = TransferResult::Kind::Transport;
        result.error =
            error_text[0] != '\0' ? std::string(error_text.data()) : std::string(curl_easy_strerror(code));
    } else {
        result.kind = TransferResult::Kind::Completed;
    }
    log::debug(kLogTarget, "{} {} ended: status {}", request.method, redact_url(request.url),
               state.head.status);
    return result;
}

bool is_loopback_url(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return false;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv4:
            return parsed->host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return parsed->host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return orvel_backend::text::eq_ignore_ascii_case(parsed->host(), "localhost");
        default:
            return false;
    }
}

std::string redact_url(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return "[unparsable url]";
    std::string out(parsed->scheme());
    out += "://";
    if (parsed->has_userinfo()) out += "[redacted]@";
    out += parsed->encoded_host_and_port();
    out += parsed->encoded_path();
    if (parsed->has_query()) out += "?[redacted]";
    if (parsed->has_fragment()) out += "#[redacted]";
    return out;
}

}  // namespace llm_core::http
