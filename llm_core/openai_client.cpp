#include "llm_core/openai_client.hpp"

#include <utility>
#include <vector>

#include "core/log.hpp"
#include "llm_core/file_uri_check.hpp"
#include "llm_core/openai_translate.hpp"
#include "llm_core/sse_transfer.hpp"

namespace llm_core::openai {

namespace log = orvel_backend::log;
using nlohmann::json;

namespace {

constexpr std::size_t kChannelCapacity = 64;
constexpr std::string_view kEndOfAnswer = "[DONE]";
constexpr std::chrono::seconds kLocalServerPrefill{600};

std::string_view reason_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

void log_failed_transfer(const http::TransferResult& result) {
    if (result.kind == http::TransferResult::Kind::FailedStatus) {
        auto phrase = reason_phrase(result.head.status);
        log::error(kLogTarget, "openai: chat/completions returned {}{}{}: {}", result.head.status,
                   phrase.empty() ? "" : " ", phrase, result.body);
    } else {
        log::error(kLogTarget, "openai: request failed: {}", result.error);
    }
}

void log_stall(const http::TransferResult& result, const http::StreamTimeouts& timeouts) {
    bool is_prefill = result.kind == http::TransferResult::Kind::FirstByteTimeout;
    auto limit = is_prefill ? timeouts.prefill_timeout : timeouts.chunk_idle_timeout;
    log::emit(
        log::Level::Error, kLogTarget,
        "openai: stream timed out (commonly Ollama/local-model cold start — first byte never arrived within "
        "prefill_timeout)",
        {log::field("phase", is_prefill ? "prefill" : "chunk_idle"),
         log::field("timeout_secs", static_cast<long long>(
                                        std::chrono::duration_cast<std::chrono::seconds>(limit).count()))});
}

http::RetryPolicy rate_limit_retry() {
    http::RetryPolicy policy;
    policy.log_target = std::string(kLogTarget);
    policy.log_message = "openai 429 rate limit; sleeping and retrying";
    return policy;
}

}  // namespace

OpenAiCompatibleProvider::OpenAiCompatibleProvider(std::string api_key, std::string base_url,
                                                   std::string model, Vendor vendor,
                                                   http::StreamTimeouts timeouts)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      model_(std::move(model)),
      vendor_(vendor),
      timeouts_(timeouts),
      client_(timeouts) {}

OpenAiCompatibleProvider OpenAiCompatibleProvider::for_vendor(Vendor vendor, std::string api_key,
                                                              std::optional<std::string> base_url) {
    const auto& defaults = preset(vendor);
    http::StreamTimeouts timeouts;
    if (defaults.is_local_server) timeouts.prefill_timeout = kLocalServerPrefill;
    return OpenAiCompatibleProvider(std::move(api_key),
                                    base_url.value_or(std::string(defaults.default_base_url)),
                                    std::string(defaults.default_model), vendor, timeouts);
}

OpenAiCompatibleProvider OpenAiCompatibleProvider::for_endpoint(std::string api_key, std::string base_url,
                                                                std::string model,
                                                                http::StreamTimeouts timeouts) {
    return OpenAiCompatibleProvider(std::move(api_key), std::move(base_url), std::move(model), Vendor::Custom,
                                    timeouts);
}

http::Request OpenAiCompatibleProvider::chat_request(std::string body) const {
    http::Request request;
    // Joined as text: the base address is taken as the user wrote it.
    request.url = base_url_ + "/chat/completions";
    // Sent even without a key, as servers expect; only a real key makes the
    // request one that must not cross the network in the clear (a key-less
    // model server may well sit on another machine of the local network).
    request.headers = {{"Authorization", "Bearer " + api_key_, !api_key_.empty()},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

LlmStream<LlmChunk> OpenAiCompatibleProvider::stream_completion(
    std::string_view prompt, const std::optional<json>& json_schema) const {
    auto request = chat_request(completion_request(model_, prompt, json_schema).dump());
    return LlmStream<LlmChunk>::spawn(
        kChannelCapacity, [client = client_, request = std::move(request),
                           timeouts = timeouts_](StreamSender<LlmChunk>& sender) {
            std::vector<LlmChunk> chunks;
            std::optional<LlmError> failure;
            auto on_payload = [&](std::string_view data) {
                if (data == kEndOfAnswer) return PayloadVerdict::EndOfAnswer;
                auto parsed = json::parse(data, nullptr, false);
                if (parsed.is_discarded()) return PayloadVerdict::Continue;
                if ((failure = chunk_error(parsed, data))) return PayloadVerdict::Stop;
                apply_completion_chunk(parsed, chunks);
                for (auto& chunk : chunks) {
                    if (!sender.send(std::move(chunk))) return PayloadVerdict::Stop;
                }
                chunks.clear();
                return PayloadVerdict::Continue;
            };
            auto transfer = stream_sse(client, request, http::ReadLimits::from(timeouts), sender.stop_token(),
                                       nullptr, on_payload);
            if (failure) return sender.fail(std::move(*failure));
            if (transfer.is_answer_complete() || sender.is_consumer_gone()) return;
            sender.fail(http::to_llm_error(transfer.result, kProviderName));
        });
}

LlmStream<StreamEvent> OpenAiCompatibleProvider::stream_conversation(CompletionRequest request) const {
    if (has_file_uri_block(request)) {
        return LlmStream<StreamEvent>::from_items({std::unexpected(
            LlmError::api(std::string(kProviderName), 400, std::string(kFileUriUnsupported)))});
    }
    const auto& model = request.model ? *request.model : model_;
    auto http_request = chat_request(build_chat_request(model, request, vendor_).dump());
    log::debug(kLogTarget, "openai: POST {} model={}", http::redact_url(http_request.url), model);

    return LlmStream<StreamEvent>::spawn(
        kChannelCapacity, [client = client_, request = std::move(http_request),
                           timeouts = timeouts_](StreamSender<StreamEvent>& sender) {
            ChatStreamTranslator translator;
            std::vector<StreamEvent> events;
            std::optional<LlmError> failure;
            auto hand_over = [&] {
                for (auto& event : events) {
                    if (!sender.send(std::move(event))) return false;
                }
                events.clear();
                return true;
            };
            auto on_payload = [&](std::string_view data) {
                if (data == kEndOfAnswer) return PayloadVerdict::EndOfAnswer;
                auto parsed = json::parse(data, nullptr, false);
                if (parsed.is_discarded()) return PayloadVerdict::Continue;
                // A failure reported half-way is not an answer: its open tool
                // calls are dropped with the translator.
                if ((failure = chunk_error(parsed, data))) return PayloadVerdict::Stop;
                translator.apply_chunk(parsed, events);
                return hand_over() ? PayloadVerdict::Continue : PayloadVerdict::Stop;
            };
            auto retry = rate_limit_retry();
            auto transfer = stream_sse(client, request, http::ReadLimits::from(timeouts), sender.stop_token(),
                                       &retry, on_payload);
            if (failure) {
                log::error(kLogTarget, "openai: chat/completions stream reported an error: {}",
                           failure->body);
                return sender.fail(std::move(*failure));
            }
            if (sender.is_consumer_gone()) return;
            if (transfer.is_answer_complete()) {
                translator.finish(std::nullopt, events);
                hand_over();
            } else if (transfer.result.is_timeout()) {
                // A stall is reported as a normal end whose stop says why, so the
                // text so far still counts; the open tool calls do not.
                log_stall(transfer.result, timeouts);
                translator.finish(StopReason::Timeout, events);
                hand_over();
            } else {
                log_failed_transfer(transfer.result);
                sender.fail(http::to_llm_error(transfer.result, kProviderName));
            }
        });
}

}  // namespace llm_core::openai
