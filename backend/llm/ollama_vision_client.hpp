#pragma once

// The client through which document extraction sends rendered pages to a
// vision model on an Ollama server (POST {endpoint}/api/chat, one request per
// page, never retried).

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/record.hpp"
#include "llm_core/http_client.hpp"

namespace orvel_backend::services::smart_ingest_vision {

// A slow model on a large page may think for minutes, but a server that
// never answers must not hold the extraction for ever.
inline constexpr std::chrono::seconds kVisionRequestTimeout{300};

inline constexpr std::string_view kContinuationPrompt =
    "Previous page ended with the following text. Continue extraction from this page, but do not repeat "
    "content already captured:\n\n";

struct OllamaResponseMessage {
    std::string content;
};
MORVEX_RECORD(OllamaResponseMessage);

struct OllamaChatResponse {
    OllamaResponseMessage message;
};
MORVEX_RECORD(OllamaChatResponse);

// The model's text of a chat reply, or the reader's message ("missing field
// `message`", ...).
std::expected<std::string, std::string> read_chat_reply(std::string_view body);

struct VisionError {
    enum class Kind { Timeout, OutOfMemory, ModelNotFound, Network, Other };
    Kind kind = Kind::Other;
    std::string detail;  // the cause; the model's name for ModelNotFound

    // "vision LLM request timed out", "vision model not found: llava", ...
    std::string display() const;
};

class OllamaVisionClient {
public:
    // Takes both texts as they are stored (a trailing "/" included); never fails.
    OllamaVisionClient(std::string endpoint_url, std::string model);

    // The page's text as the model wrote it. `previous_tail`, the end of the
    // page before, goes first as a system message so the model continues
    // rather than repeats.
    std::expected<std::string, VisionError> extract_page(ByteView image, std::string_view prompt,
                                                         std::optional<std::string_view> previous_tail,
                                                         std::stop_token stop = {}) const;

    std::string_view provider_name() const { return "ollama"; }
    const std::string& model() const { return model_; }
    const std::string& endpoint_url() const { return endpoint_url_; }
    const llm_core::http::HttpClient& http_client() const { return client_; }

private:
    std::string endpoint_url_;
    std::string model_;
    llm_core::http::HttpClient client_;
};

}  // namespace orvel_backend::services::smart_ingest_vision
