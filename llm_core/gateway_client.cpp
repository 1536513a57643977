#include "llm_core/gateway_client.hpp"

#include <chrono>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "llm_core/stream_framing.hpp"

namespace llm_core::remote {
namespace {

using nlohmann::json;
using orvel_backend::AppError;
namespace log = orvel_backend::log;

constexpr std::size_t kChannelCapacity = 64;
constexpr std::string_view kProviderName = "gateway";

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// An error record, read before the line is taken as an item; the rest of
// the body is not read after one.
std::optional<LlmError> error_record(std::string_view line) {
    auto value = json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != "error") return std::nullopt;
    auto record = ErrorEvent::from_slice(line);
    ErrorEvent event = record ? *record : ErrorEvent{.status = 502, .message = "Unknown gateway error", .provider = {}};
    if (event.status == 429) return LlmError::rate_limited(event.provider_or_gateway(), event.message);
    return LlmError::api(event.provider_or_gateway(), event.status, event.message);
}

ReadResult<LlmChunk> read_item(std::string_view line, LlmChunk*) { return read_llm_chunk(line); }
ReadResult<StreamEvent> read_item(std::string_view line, StreamEvent*) { return read_stream_event(line); }

}  // namespace

std::shared_ptr<GatewayClient> GatewayClient::create(std::string base_url, std::string token,
                                                     http::ClientSettings settings) {
    return std::shared_ptr<GatewayClient>(new GatewayClient(std::move(base_url), std::move(token), settings));
}

GatewayClient::GatewayClient(std::string base_url, std::string token, http::ClientSettings settings)
    : base_url_(std::move(base_url)), token_(std::move(token)), http_client_(settings) {}

SharedProvider GatewayClient::provider_for_user(const orvel_backend::Uuid& user_id) const {
    return std::make_shared<GatewayProvider>(shared_from_this(), user_id);
}

http::Request GatewayClient::request(std::string method, std::string_view path, std::string body) const {
    http::Request request;
    request.method = std::move(method);
    request.url = base_url_ + std::string(path);
    request.headers = {
        {"authorization", "Bearer " + token_, true},
        {"content-type", "application/json"},
    };
    request.body = std::move(body);
    return request;
}

template <class T>
void GatewayClient::stream(std::string_view path, const std::string& body, StreamSender<T>& sender) const {
    auto start = std::chrono::steady_clock::now();
    auto http_request = request("POST", path, body);
    log::emit(log::Level::Info, kLogTarget, "gateway_post_start",
              {log::field("url", http::redact_url(http_request.url)),
               log::field("body_len", static_cast<long long>(body.size()))});

    NdjsonReader reader;
    std::vector<std::string> lines;
    std::optional<LlmError> failure;
    long long total_bytes = 0;
    auto on_head = [&](const http::ResponseHead& head) {
        log::emit(log::Level::Info, kLogTarget, "gateway_post_response",
                  {log::field("status", head.status), log::field("elapsed_ms", elapsed_ms(start))});
    };
    auto on_body = [&](std::string_view piece) {
        total_bytes += static_cast<long long>(piece.size());
        reader.feed(piece, lines);
        for (const auto& raw : lines) {
            auto line = orvel_backend::text::trim(raw);
            if (line.empty()) continue;
            if ((failure = error_record(line))) return false;
            auto item = read_item(line, static_cast<T*>(nullptr));
            if (!item) {
                failure = LlmError::parse("Failed to parse gateway event: " + item.error().message());
                return false;
            }
            if (!sender.send(std::move(*item))) return false;
        }
        lines.clear();
        return true;
    };
    // No limit of this module's own beyond the client's settings.
    http::ReadLimits limits{http_client_.settings().read_timeout, http_client_.settings().read_timeout};
    auto result = http_client_.stream(http_request, on_body, limits, sender.stop_token(), nullptr, on_head);

    if (failure) return sender.fail(std::move(*failure));
    if (sender.is_consumer_gone()) return;
    switch (result.kind) {
    case http::TransferResult::Kind::Completed:
        // A last line without its line feed is dropped unread.
        log::emit(log::Level::Info, kLogTarget, "gateway_stream_end",
                  {log::field("total_bytes", total_bytes), log::field("elapsed_ms", elapsed_ms(start))});
        return;
    case http::TransferResult::Kind::FailedStatus:
        on_head(result.head);
        log::emit(log::Level::Warn, kLogTarget, "gateway_non_2xx",
                  {log::field("status", result.head.status), log::field("message", result.body)});
        // 429 from the gateway itself is an ordinary failed status.
        return sender.fail(LlmError::api(std::string(kProviderName), static_cast<std::uint16_t>(result.head.status),
                                         result.body));
    default: {
        bool answered = result.head.status != 0;
        log::emit(log::Level::Error, kLogTarget, answered ? "gateway_stream_chunk_error" : "gateway_post_failed",
                  {log::field("error", result.error)});
        return sender.fail(result.is_timeout() ? LlmError::timeout() : LlmError::http(result.error));
    }
    }
}

orvel_backend::Result<void> GatewayClient::set_active_provider(const orvel_backend::Uuid& user_id,
                                                               const std::optional<std::string>& provider) const {
    json body{{"provider", provider ? json(*provider) : json(nullptr)}};
    auto put = request("PUT", "/v1/keys/" + user_id.to_string() + "/active", body.dump());
    auto settings = http_client_.settings();
    auto result = http_client_.fetch(put, {settings.read_timeout, settings.read_timeout}, {});
    if (result.kind == http::TransferResult::Kind::Completed) return {};
    if (result.kind == http::TransferResult::Kind::FailedStatus && result.head.status < 400) return {};
    if (result.kind == http::TransferResult::Kind::FailedStatus)
        return std::unexpected(AppError::llm(fmt::format("gateway answered status {}", result.head.status)));
    return std::unexpected(AppError::llm("gateway request failed: " + result.error));
}

GatewayProvider::GatewayProvider(std::shared_ptr<const GatewayClient> client, orvel_backend::Uuid user_id)
    : client_(std::move(client)), user_id_(user_id) {}

LlmStream<LlmChunk> GatewayProvider::stream_completion(std::string_view prompt,
                                                       const std::optional<json>& json_schema) const {
    json body{{"user_id", user_id_.to_string()}, {"prompt", prompt}};
    if (json_schema) body["json_schema"] = *json_schema;
    return LlmStream<LlmChunk>::spawn(kChannelCapacity, [client = client_, text = body.dump()](StreamSender<LlmChunk>& sender) {
        client->stream<LlmChunk>("/v1/stream-completion", text, sender);
    });
}

LlmStream<StreamEvent> GatewayProvider::stream_conversation(CompletionRequest request) const {
    request.tools = sorted_by_name(std::move(request.tools));
    json body{{"user_id", user_id_.to_string()}, {"request", request}};
    return LlmStream<StreamEvent>::spawn(kChannelCapacity,
                                         [client = client_, text = body.dump()](StreamSender<StreamEvent>& sender) {
                                             client->stream<StreamEvent>("/v1/stream-conversation", text, sender);
                                         });
}

}  // namespace llm_core::remote
