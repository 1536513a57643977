#include "llm_core/anthropic_client.hpp"

#include <utility>
#include <vector>

#include "llm_core/anthropic_translate.hpp"
#include "llm_core/file_uri_check.hpp"
#include "llm_core/sse_transfer.hpp"

namespace llm_core::claude {

namespace {

constexpr std::size_t kCompletionChannelCapacity = 32;
constexpr std::size_t kConversationChannelCapacity = 64;

http::RetryPolicy rate_limit_retry() {
    http::RetryPolicy policy;
    policy.log_target = std::string(kLogTarget);
    policy.log_message = "Claude 429 rate limit; sleeping and retrying";
    return policy;
}

}  // namespace

ClaudeProvider::ClaudeProvider(std::string api_key, ClaudeSettings settings)
    : api_key_(std::move(api_key)),
      model_(kDefaultModel),
      settings_(std::move(settings)),
      client_(http::ClientSettings{
          .read_timeout = std::max(settings_.read_limits.first_byte, settings_.read_limits.idle)}) {}

http::Request ClaudeProvider::messages_request(std::string body, bool uses_web_search) const {
    http::Request request;
    request.url = settings_.base_url + "/v1/messages";
    request.headers = {
        {"x-api-key", api_key_, true},
        {"anthropic-version", std::string(kApiVersion)},
        {"content-type", "application/json"},
    };
    if (uses_web_search) request.headers.push_back({"anthropic-beta", std::string(kWebSearchBeta)});
    request.body = std::move(body);
    return request;
}

LlmStream<LlmChunk> ClaudeProvider::stream_completion(
    std::string_view prompt, const std::optional<nlohmann::json>& json_schema) const {
    auto request = messages_request(completion_body(prompt, json_schema, model_).dump(), false);
    return LlmStream<LlmChunk>::spawn(
        kCompletionChannelCapacity, [client = client_, request = std::move(request),
                                     limits = settings_.read_limits](StreamSender<LlmChunk>& sender) {
            CompletionTranslator translator;
            std::optional<LlmError> failure;
            auto on_payload = forward_items(sender, failure, [&translator](std::string_view data, std::vector<LlmChunk>& out) {
                return translator.translate(data, out);
            });
            auto transfer = stream_sse(client, request, limits, sender.stop_token(), nullptr, on_payload);
            if (failure) return sender.fail(std::move(*failure));
            if (transfer.is_answer_complete() || sender.is_consumer_gone()) return;
            sender.fail(http::to_llm_error(transfer.result, kProviderName));
        });
}

LlmStream<StreamEvent> ClaudeProvider::stream_conversation(CompletionRequest request) const {
    if (has_file_uri_block(request)) {
        return LlmStream<StreamEvent>::from_items({std::unexpected(
            LlmError::api(std::string(kProviderName), 400, std::string(kFileUriUnsupported)))});
    }
    const auto& model = request.model ? *request.model : model_;
    auto http_request = messages_request(conversation_body(request, model).dump(), uses_web_search(request));
    return LlmStream<StreamEvent>::spawn(
        kConversationChannelCapacity, [client = client_, request = std::move(http_request),
                                       limits = settings_.read_limits](StreamSender<StreamEvent>& sender) {
            ConversationTranslator translator;
            std::optional<LlmError> failure;
            auto on_payload = forward_items(sender, failure, [&translator](std::string_view data, std::vector<StreamEvent>& out) {
                return translator.translate(data, out);
            });
            auto retry = rate_limit_retry();
            auto transfer = stream_sse(client, request, limits, sender.stop_token(), &retry, on_payload);
            if (failure) return sender.fail(std::move(*failure));
            if (sender.is_consumer_gone()) return;
            translator.abandon_open_calls("the answer broke off");
            if (!transfer.is_answer_complete())
                return sender.fail(http::to_llm_error(transfer.result, kProviderName));
            sender.send(event::Done{});
        });
}

}  // namespace llm_core::claude
