// OpenAI chat completions: chat.completion.chunk events with content,
// reasoning_content and tool_calls deltas keyed by index, a last chunk with
// the finish reason, a usage chunk when stream_options.include_usage asks for
// it, then "data: [DONE]"; or one chat.completion object. Also the model list
// and embeddings of the same interface.

#include <fmt/format.h>

#include <ctime>

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider::wire {

using nlohmann::json;

namespace {

std::string finish_reason(const Reply& reply) {
    const std::string reason = reply.neutral_stop_reason();
    if (reason == "end_turn") return "stop";
    if (reason == "tool_use") return "tool_calls";
    if (reason == "max_tokens") return "length";
    return reason;
}

std::string error_type_for(int status) {
    switch (status) {
        case 400:
            return "invalid_request_error";
        case 401:
            return "authentication_error";
        case 403:
            return "permission_error";
        case 404:
            return "not_found_error";
        case 429:
            return "rate_limit_exceeded";
        default:
            return "server_error";
    }
}

json error_body(std::string_view type, std::string_view message) {
    return {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}};
}

json usage_json(const Usage& usage) {
    return {{"prompt_tokens", usage.input_tokens},
            {"completion_tokens", usage.output_tokens},
            {"total_tokens", usage.input_tokens + usage.output_tokens}};
}

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

class OpenAiStream : public StreamRenderer {
public:
    OpenAiStream(const Reply& reply, const Context& context)
        : reply_(reply),
          context_(context),
          calls_(tool_calls_with_ids(reply, context, "call_fake_")),
          id_(fmt::format("chatcmpl-fake-{}", context.take_id())),
          created_(now_seconds()) {
        json options = context.request.is_object() ? context.request.value("stream_options", json::object())
                                                   : json::object();
        wants_usage_ = options.is_object() && options.value("include_usage", false);
    }

    std::vector<std::string> opening() override {
        return {chunk({{"role", "assistant"}, {"content", ""}}, nullptr)};
    }

    std::vector<std::string> piece(const Piece& piece) override {
        switch (piece.kind) {
            case Piece::Kind::text:
                return {chunk({{"content", piece.text}}, nullptr)};
            case Piece::Kind::thinking:
                return {chunk({{"reasoning_content", piece.text}}, nullptr)};
            case Piece::Kind::tool_call:
                break;
        }
        const int index = next_call_;
        const ToolCall& call = calls_[next_call_++];
        auto fragments = call.fragments;
        if (fragments.empty()) {
            std::string text = call.arguments_text();
            fragments = {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
        }
        json first = {{"index", index},
                      {"id", call.id},
                      {"type", "function"},
                      {"function", {{"name", call.name}, {"arguments", ""}}}};
        std::vector<std::string> chunks = {chunk({{"tool_calls", json::array({first})}}, nullptr)};
        for (const auto& fragment : fragments)
            chunks.push_back(chunk(
                {{"tool_calls", json::array({{{"index", index}, {"function", {{"arguments", fragment}}}}})}},
                nullptr));
        return chunks;
    }

    std::vector<std::string> closing() override {
        std::vector<std::string> chunks = {chunk(json::object(), finish_reason(reply_))};
        if (wants_usage_) {
            json usage_chunk = base();
            usage_chunk["choices"] = json::array();
            usage_chunk["usage"] = usage_json(reply_.usage);
            chunks.push_back(sse(usage_chunk));
        }
        chunks.push_back("data: [DONE]\n\n");
        return chunks;
    }

    std::string error(const StreamError& error) override {
        return sse(error_body(error.type, error.message));
    }

private:
    json base() const {
        return {{"id", id_},
                {"object", "chat.completion.chunk"},
                {"created", created_},
                {"model", context_.model},
                {"system_fingerprint", "fp_fake"}};
    }

    std::string chunk(json delta, json finish) const {
        json value = base();
        value["choices"] = json::array(
            {{{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", finish}}});
        if (wants_usage_) value["usage"] = nullptr;
        return sse(value);
    }

    const Reply& reply_;
    const Context& context_;
    std::vector<ToolCall> calls_;
    int next_call_ = 0;
    std::string id_;
    std::int64_t created_;
    bool wants_usage_ = false;
};

json whole_completion(const Reply& reply, const Context& context) {
    auto calls = tool_calls_with_ids(reply, context, "call_fake_");
    std::string text = reply.full_text();
    std::string reasoning;
    for (const auto& piece : reply.pieces)
        if (piece.kind == Piece::Kind::thinking) reasoning += piece.text;
    json message = {{"role", "assistant"},
                    {"content", text.empty() && !calls.empty() ? json(nullptr) : json(text)}};
    if (!reasoning.empty()) message["reasoning_content"] = reasoning;
    if (!calls.empty()) {
        message["tool_calls"] = json::array();
        for (const auto& call : calls)
            message["tool_calls"].push_back(
                {{"id", call.id},
                 {"type", "function"},
                 {"function", {{"name", call.name}, {"arguments", call.arguments_text()}}}});
    }
    return {{"id", fmt::format("chatcmpl-fake-{}", context.take_id())},
            {"object", "chat.completion"},
            {"created", now_seconds()},
            {"model", context.model},
            {"choices", json::array({{{"index", 0},
                                      {"message", message},
                                      {"logprobs", nullptr},
                                      {"finish_reason", finish_reason(reply)}}})},
            {"usage", usage_json(reply.usage)},
            {"system_fingerprint", "fp_fake"}};
}

}  // namespace

Plan openai_chat(const Reply& reply, const Context& context, bool stream) {
    if (!stream) return Plan::json(200, whole_completion(reply, context));
    OpenAiStream renderer(reply, context);
    return Plan{.status = 200,
                .headers = {{"content-type", "text/event-stream; charset=utf-8"}},
                .is_stream = true,
                .frames = assemble(renderer, reply)};
}

Plan openai_embeddings(const Reply& reply, const Context& context) {
    json inputs = context.request.is_object() ? context.request.value("input", json()) : json();
    if (!inputs.is_array()) inputs = json::array({inputs});
    json data = json::array();
    std::uint32_t tokens = 0;
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        std::string text =
            inputs[index].is_string() ? inputs[index].get<std::string>() : inputs[index].dump();
        tokens += static_cast<std::uint32_t>(text.size() / 4 + 1);
        data.push_back({{"object", "embedding"},
                        {"index", index},
                        {"embedding", embedding_for(reply, text, context.options)}});
    }
    return Plan::json(200, {{"object", "list"},
                            {"data", data},
                            {"model", context.model},
                            {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}});
}

Plan openai_models(const Options& options) {
    json data = json::array();
    for (const auto& model : options.models)
        data.push_back({{"id", model}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "fake"}});
    return Plan::json(200, {{"object", "list"}, {"data", data}});
}

Plan openai_error(int status, std::string_view message) {
    return Plan::json(status, error_body(error_type_for(status), message));
}

}  // namespace support::fake_provider::wire
