#pragma once

// The hosted gateway: an outside service that makes model calls on a user's
// behalf and keeps the user's provider keys. It speaks the system's own
// model: the request carries the provider-neutral CompletionRequest, the
// answer is newline-delimited JSON of stream items or an error record.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm_core/http_client.hpp"
#include "llm_core/provider.hpp"

namespace llm_core::remote {

inline constexpr std::string_view kLogTarget = "orvel_backend::llm::remote";

// The connection to one gateway, shared by every user's provider.
class GatewayClient : public std::enable_shared_from_this<GatewayClient> {
public:
    // `base_url` takes each call's path directly (so it carries no trailing
    // slash); `token` is this installation's bearer credential, never logged.
    static std::shared_ptr<GatewayClient> create(std::string base_url, std::string token,
                                                 http::ClientSettings settings = {});

    // One user's view of the gateway as a provider.
    SharedProvider provider_for_user(const orvel_backend::Uuid& user_id) const;

    // Tells the gateway which provider is the user's active one (none: null).
    // A failed status (400-599) or a transport failure is an LLM error.
    orvel_backend::Result<void> set_active_provider(const orvel_backend::Uuid& user_id,
                                                    const std::optional<std::string>& provider) const;

    const std::string& base_url() const { return base_url_; }

    // Posts `body` to `path` and reads the NDJSON answer into `sender`, each
    // line read by `read_item`. Runs on the stream's own thread.
    template <class T>
    void stream(std::string_view path, const std::string& body, StreamSender<T>& sender) const;

private:
    GatewayClient(std::string base_url, std::string token, http::ClientSettings settings);
    http::Request request(std::string method, std::string_view path, std::string body) const;

    std::string base_url_;
    std::string token_;
    http::HttpClient http_client_;
};

class GatewayProvider final : public LlmProvider {
public:
    GatewayProvider(std::shared_ptr<const GatewayClient> client, orvel_backend::Uuid user_id);

    std::string_view provider_name() const override { return "gateway"; }
    // The gateway chooses the model from the user's stored provider choice.
    const std::string& model() const override { return model_; }

    LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                          const std::optional<nlohmann::json>& json_schema) const override;
    LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const override;

private:
    std::shared_ptr<const GatewayClient> client_;
    orvel_backend::Uuid user_id_;
    std::string model_ = "gateway";
};

}  // namespace llm_core::remote
