// Ollama's own interface: /api/chat and /api/generate as newline-delimited
// JSON (streaming is the default) or one object, tool calls with whole
// argument objects, the embedding calls old (/api/embeddings, one vector) and
// new (/api/embed, one vector per input), and the model listings.

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider::wire {

using nlohmann::json;

namespace {

std::string done_reason(const Reply& reply) {
    const std::string reason = reply.neutral_stop_reason();
    if (reason == "end_turn" || reason == "tool_use") return "stop";
    if (reason == "max_tokens") return "length";
    return reason;
}

json model_details() {
    return {{"parent_model", ""},       {"format", "gguf"},
            {"family", "llama"},        {"families", json::array({"llama"})},
            {"parameter_size", "8.0B"}, {"quantization_level", "Q4_K_M"}};
}

json final_counters(const Reply& reply) {
    return {{"total_duration", 1'000'000},
            {"load_duration", 100'000},
            {"prompt_eval_count", reply.usage.input_tokens},
            {"prompt_eval_duration", 200'000},
            {"eval_count", reply.usage.output_tokens},
            {"eval_duration", 700'000}};
}

json tool_call_json(const ToolCall& call) {
    return {{"function", {{"name", call.name}, {"arguments", call.arguments}}}};
}

// The two generation routes differ in where the answer goes: a message
// object (chat) or top-level "response" and "thinking" (generate).
class OllamaStream : public StreamRenderer {
public:
    OllamaStream(const Reply& reply, const Context& context, bool is_chat)
        : reply_(reply), context_(context), is_chat_(is_chat) {}

    std::vector<std::string> piece(const Piece& piece) override {
        json line = head(false);
        switch (piece.kind) {
            case Piece::Kind::text:
                set_answer(line, "content", "response", piece.text);
                break;
            case Piece::Kind::thinking:
                set_answer(line, "content", "response", "");
                set_answer(line, "thinking", "thinking", piece.text);
                break;
            case Piece::Kind::tool_call:
                if (!is_chat_) return {};  // generate has no tools
                set_answer(line, "content", "response", "");
                line["message"]["tool_calls"] = json::array({tool_call_json(piece.tool_call)});
                break;
        }
        return {ndjson(line)};
    }

    std::vector<std::string> closing() override {
        json line = head(true);
        set_answer(line, "content", "response", "");
        line["done_reason"] = done_reason(reply_);
        line.update(final_counters(reply_));
        return {ndjson(line)};
    }

    std::string error(const StreamError& error) override { return ndjson({{"error", error.message}}); }

    json head(bool done) const {
        json line = {{"model", context_.model}, {"created_at", rfc3339_now()}};
        if (is_chat_) line["message"] = {{"role", "assistant"}, {"content", ""}};
        line["done"] = done;
        return line;
    }

    void set_answer(json& line, const char* chat_key, const char* generate_key,
                    const std::string& text) const {
        if (is_chat_)
            line["message"][chat_key] = text;
        else
            line[generate_key] = text;
    }

private:
    const Reply& reply_;
    const Context& context_;
    bool is_chat_;
};

Plan generation(const Reply& reply, const Context& context, bool stream, bool is_chat) {
    OllamaStream renderer(reply, context, is_chat);
    if (stream)
        return Plan{.status = 200,
                    .headers = {{"content-type", "application/x-ndjson"}},
                    .is_stream = true,
                    .frames = assemble(renderer, reply)};
    json whole = renderer.head(true);
    std::string thinking;
    json calls = json::array();
    for (const auto& piece : reply.pieces) {
        if (piece.kind == Piece::Kind::thinking) thinking += piece.text;
        if (piece.kind == Piece::Kind::tool_call) calls.push_back(tool_call_json(piece.tool_call));
    }
    renderer.set_answer(whole, "content", "response", reply.full_text());
    if (!thinking.empty()) renderer.set_answer(whole, "thinking", "thinking", thinking);
    if (is_chat && !calls.empty()) whole["message"]["tool_calls"] = calls;
    whole["done_reason"] = done_reason(reply);
    whole.update(final_counters(reply));
    return Plan::json(200, whole);
}

}  // namespace

Plan ollama_chat(const Reply& reply, const Context& context, bool stream) {
    return generation(reply, context, stream, true);
}

Plan ollama_generate(const Reply& reply, const Context& context, bool stream) {
    return generation(reply, context, stream, false);
}

Plan ollama_embed(const Reply& reply, const Context& context) {
    json inputs = context.request.is_object() ? context.request.value("input", json()) : json();
    if (inputs.is_null()) inputs = json::array();
    if (!inputs.is_array()) inputs = json::array({inputs});
    json embeddings = json::array();
    for (const auto& input : inputs)
        embeddings.push_back(embedding_for(reply, input.is_string() ? input.get<std::string>() : input.dump(),
                                           context.options));
    return Plan::json(200, {{"model", context.model},
                            {"embeddings", embeddings},
                            {"total_duration", 1'000'000},
                            {"load_duration", 100'000},
                            {"prompt_eval_count", inputs.size()}});
}

Plan ollama_embeddings(const Reply& reply, const Context& context) {
    std::string prompt = context.request.is_object() ? context.request.value("prompt", "") : "";
    if (prompt.empty()) return Plan::json(200, {{"embedding", json::array()}});
    return Plan::json(200, {{"embedding", embedding_for(reply, prompt, context.options)}});
}

Plan ollama_tags(const Options& options) {
    json models = json::array();
    for (const auto& model : options.models)
        models.push_back({{"name", model},
                          {"model", model},
                          {"modified_at", "2026-01-01T00:00:00Z"},
                          {"size", 4'920'753'328},
                          {"digest", "0000000000000000000000000000000000000000000000000000000000000000"},
                          {"details", model_details()}});
    return Plan::json(200, {{"models", models}});
}

Plan ollama_ps(const std::vector<std::string>& loaded_models) {
    json models = json::array();
    for (const auto& model : loaded_models)
        models.push_back({{"name", model},
                          {"model", model},
                          {"size", 5'137'025'024},
                          {"digest", "0000000000000000000000000000000000000000000000000000000000000000"},
                          {"details", model_details()},
                          {"expires_at", "2099-01-01T00:00:00Z"},
                          {"size_vram", 5'137'025'024}});
    return Plan::json(200, {{"models", models}});
}

Plan ollama_error(int status, std::string_view message) {
    return Plan::json(status, {{"error", message}});
}

}  // namespace support::fake_provider::wire
