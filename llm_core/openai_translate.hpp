#pragma once

// The chat-completions wire form shared by OpenAI, the other preset vendors
// and local model servers: the request bodies and the reading of the
// streamed chunks, with tool calls gathered from their fragments by index.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_core/message.hpp"
#include "llm_core/openai_vendor.hpp"
#include "llm_core/provider.hpp"
#include "llm_core/tool_call_assembly.hpp"

namespace llm_core::openai {

inline constexpr std::string_view kProviderName = "openai";
inline constexpr std::string_view kLogTarget = "orvel_llm_core::openai";

// The body of a conversation call with the given model; DeepSeek also gets
// its reasoning settings.
nlohmann::json build_chat_request(std::string_view model, const CompletionRequest& request, Vendor vendor);
// The "tools" array, sorted by name.
nlohmann::json tools_to_chat_tools(const std::vector<ToolDefinition>& tools);
nlohmann::json completion_request(std::string_view model, std::string_view prompt,
                                  const std::optional<nlohmann::json>& json_schema);

// The state of one streamed conversation answer.
class ChatStreamTranslator {
public:
    // Appends the events one parsed chunk gives.
    void apply_chunk(const nlohmann::json& chunk, std::vector<StreamEvent>& out);
    // The answer is over: the gathered tool calls, the usage, the stop
    // reason and the end. `cut` names a stop that broke the answer off (a
    // stall); a stall or a length stop leaves every open call incomplete.
    void finish(std::optional<StopReason> cut, std::vector<StreamEvent>& out);

private:
    struct CallIdentity {
        std::string id;
        std::string name;
        bool is_started = false;
    };
    void apply_tool_call(const nlohmann::json& call, std::vector<StreamEvent>& out);

    ToolCallAssembly arguments_;
    std::map<std::uint64_t, CallIdentity> calls_;
    std::uint32_t input_tokens_ = 0;
    std::uint32_t output_tokens_ = 0;
    std::optional<StopReason> finish_reason_;
    bool has_started_tool_call_ = false;
};

// A chunk that reports a failure in place of an answer ({"error": {...}}),
// which some servers send in the middle of a stream: the error that ends it.
std::optional<LlmError> chunk_error(const nlohmann::json& chunk, std::string_view payload);

// The items of one parsed chunk of a one-shot completion.
void apply_completion_chunk(const nlohmann::json& chunk, std::vector<LlmChunk>& out);

}  // namespace llm_core::openai
