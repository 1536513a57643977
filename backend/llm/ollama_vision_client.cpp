#include "llm/ollama_vision_client.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/record_codec.hpp"

namespace orvel_backend::services::smart_ingest_vision {

MORVEX_RECORD_FIELDS(OllamaResponseMessage, required("content", &R::content))
MORVEX_RECORD_FIELDS(OllamaChatResponse, required("message", &R::message))

namespace {

namespace http = llm_core::http;

http::HttpClient build_client() {
    http::ClientSettings settings;
    settings.connect_timeout = kVisionRequestTimeout;
    settings.read_timeout = kVisionRequestTimeout;
    return http::HttpClient(settings);
}

std::string chat_url(std::string_view endpoint) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    return fmt::format("{}/api/chat", endpoint);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != text.npos;
}

VisionError failed_status(const http::TransferResult& result, const std::string& model) {
    const auto& body = result.body;
    if (result.head.status == 404 || contains(body, "model not found") ||
        contains(body, "not found, try pulling"))
        return {VisionError::Kind::ModelNotFound, model};
    if (contains(body, "out of memory") || contains(body, "cuda out of memory") || contains(body, "vram"))
        return {VisionError::Kind::OutOfMemory, body};
    return {VisionError::Kind::Other, fmt::format("HTTP {}: {}", result.head.status, body)};
}

}  // namespace

std::expected<std::string, std::string> read_chat_reply(std::string_view body) {
    auto reply = record::read<OllamaChatResponse>(body);
    if (!reply) return std::unexpected(reply.error().message());
    return std::move(reply->message.content);
}

std::string VisionError::display() const {
    switch (kind) {
        case Kind::Timeout:
            return "vision LLM request timed out";
        case Kind::OutOfMemory:
            return "vision LLM out of memory: " + detail;
        case Kind::ModelNotFound:
            return "vision model not found: " + detail;
        case Kind::Network:
            return "vision LLM network error: " + detail;
        case Kind::Other:
            break;
    }
    return "vision LLM error: " + detail;
}

OllamaVisionClient::OllamaVisionClient(std::string endpoint_url, std::string model)
    : endpoint_url_(std::move(endpoint_url)), model_(std::move(model)), client_(build_client()) {}

std::expected<std::string, VisionError> OllamaVisionClient::extract_page(
    ByteView image, std::string_view prompt, std::optional<std::string_view> previous_tail,
    std::stop_token stop) const {
    auto messages = nlohmann::json::array();
    if (previous_tail)
        messages.push_back(
            {{"role", "system"}, {"content", fmt::format("{}{}", kContinuationPrompt, *previous_tail)}});
    messages.push_back(
        {{"role", "user"}, {"content", prompt}, {"images", nlohmann::json::array({base64::encode(image)})}});
    nlohmann::json body{{"model", model_}, {"messages", std::move(messages)}, {"stream", false}};

    http::Request request;
    request.url = chat_url(endpoint_url_);
    request.headers.push_back({"content-type", "application/json"});
    request.body = body.dump();
    auto result = client_.fetch(request, {kVisionRequestTimeout, kVisionRequestTimeout}, stop);

    using Kind = http::TransferResult::Kind;
    switch (result.kind) {
        case Kind::Completed:
            break;
        case Kind::FailedStatus:
            return std::unexpected(failed_status(result, model_));
        case Kind::FirstByteTimeout:
        case Kind::IdleTimeout:
            return std::unexpected(VisionError{VisionError::Kind::Timeout, {}});
        case Kind::Transport:
        case Kind::Refused:
            return std::unexpected(VisionError{VisionError::Kind::Network, result.error});
        case Kind::Stopped:
            return std::unexpected(VisionError{VisionError::Kind::Other, "request stopped"});
    }
    auto text = read_chat_reply(result.body);
    if (!text)
        return std::unexpected(
            VisionError{VisionError::Kind::Other, "Ollama response did not parse as JSON: " + text.error()});
    return std::move(*text);
}

}  // namespace orvel_backend::services::smart_ingest_vision
