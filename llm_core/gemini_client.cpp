#include "llm_core/gemini_client.hpp"

#include <utility>
#include <vector>

#include "llm_core/gemini_translate.hpp"
#include "llm_core/sse_transfer.hpp"

namespace llm_core::gemini {
namespace {

constexpr std::size_t kCompletionChannelCapacity = 32;
constexpr std::size_t kConversationChannelCapacity = 64;

}  // namespace

GeminiProvider::GeminiProvider(std::string api_key, GeminiSettings settings)
    : api_key_(std::move(api_key)),
      model_(kDefaultModel),
      settings_(std::move(settings)),
      client_(http::ClientSettings{.read_timeout = std::max(settings_.read_limits.first_byte, settings_.read_limits.idle)}) {}

http::Request GeminiProvider::generate_request(std::string_view model, std::string body) const {
    http::Request request;
    request.url = settings_.base_url + "/v1beta/models/" + model_path_segment(model) + ":streamGenerateContent?alt=sse";
    request.headers = {
        {"x-goog-api-key", api_key_, true},
        {"content-type", "application/json"},
    };
    request.body = std::move(body);
    return request;
}

LlmStream<LlmChunk> GeminiProvider::stream_completion(std::string_view prompt,
                                                      const std::optional<nlohmann::json>& json_schema) const {
    auto request = generate_request(model_, completion_body(prompt, json_schema).dump());
    return LlmStream<LlmChunk>::spawn(
        kCompletionChannelCapacity,
        [client = client_, request = std::move(request), limits = settings_.read_limits](StreamSender<LlmChunk>& sender) {
            std::optional<LlmError> failure;
            auto on_payload = forward_items(sender, failure, translate_completion_payload);
            auto transfer = stream_sse(client, request, limits, sender.stop_token(), nullptr, on_payload);
            if (failure) return sender.fail(std::move(*failure));
            if (transfer.is_answer_complete() || sender.is_consumer_gone()) return;
            sender.fail(http::to_llm_error(transfer.result, kProviderName));
        });
}

LlmStream<StreamEvent> GeminiProvider::stream_conversation(CompletionRequest request) const {
    const auto& model = request.model ? *request.model : model_;
    auto http_request = generate_request(model, conversation_body(request).dump());
    return LlmStream<StreamEvent>::spawn(
        kConversationChannelCapacity, [client = client_, request = std::move(http_request),
                                       limits = settings_.read_limits](StreamSender<StreamEvent>& sender) {
            ConversationTranslator translator;
            std::optional<LlmError> failure;
            auto on_payload = forward_items(sender, failure, [&translator](std::string_view data, std::vector<StreamEvent>& out) {
                return translator.translate(data, out);
            });
            auto transfer = stream_sse(client, request, limits, sender.stop_token(), nullptr, on_payload);
            if (sender.is_consumer_gone()) return;
            if (failure) return sender.fail(std::move(*failure));
            if (!transfer.is_answer_complete()) return sender.fail(http::to_llm_error(transfer.result, kProviderName));
            std::vector<StreamEvent> ending;
            translator.finish(ending);
            for (auto& event : ending)
                if (!sender.send(std::move(event))) return;
        });
}

}  // namespace llm_core::gemini
