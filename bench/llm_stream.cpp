// Streamed answers through the Anthropic and OpenAI-compatible clients from
// the fake provider on loopback: events per second end to end beside libcurl
// alone reading the same bytes of the same answer, and the time the client
// adds per event (framing, JSON, translation, hand-over), measured on the
// answer's bytes in memory since on loopback the server's own writing
// dominates both transfers. Prints the figures (goal: a few microseconds per
// event at most, far below a model's own pace); asserts nothing.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "llm_core/anthropic_client.hpp"
#include "llm_core/anthropic_translate.hpp"
#include "llm_core/openai_client.hpp"
#include "llm_core/openai_translate.hpp"
#include "llm_core/stream_framing.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fake = support::fake_provider;

constexpr int kPieces = 20'000;
constexpr int kRounds = 3;

void fail(const std::string& what) {
    std::fprintf(stderr, "llm_stream: %s\n", what.c_str());
    std::exit(1);
}

struct Timing {
    double seconds = 0;
    std::size_t events = 0;
};

// The best of a few rounds, so that a stray pause of the machine does not count.
template <class Run>
Timing best_of(Run run) {
    Timing best{1e9, 0};
    for (int round = 0; round < kRounds; ++round) {
        auto timing = run();
        if (timing.seconds < best.seconds) best = timing;
    }
    return best;
}

Timing through_client(const llm_core::LlmProvider& provider) {
    llm_core::CompletionRequest request;
    request.messages = {llm_core::Message::user_text("stream")};
    request.max_tokens = 64'000;
    auto started = Clock::now();
    auto stream = provider.stream_conversation(request);
    std::size_t events = 0;
    while (auto item = stream.next()) {
        if (!*item) fail("stream: " + item->error().to_string());
        ++events;
    }
    return {std::chrono::duration<double>(Clock::now() - started).count(), events};
}

std::size_t keep_bytes(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The same POST, its body read by libcurl and kept in `answer`.
Timing through_libcurl(const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers, std::string& answer) {
    CURL* handle = curl_easy_init();
    curl_slist* header_list = nullptr;
    for (const auto& header : headers) header_list = curl_slist_append(header_list, header.c_str());
    answer.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep_bytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    auto started = Clock::now();
    auto code = curl_easy_perform(handle);
    auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    curl_slist_free_all(header_list);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK || answer.empty()) fail(std::string("libcurl: ") + curl_easy_strerror(code));
    return {seconds, 0};
}

// What the client does with the answer's bytes once they have arrived: the
// pieces are cut as the network might (16 KiB), framed, parsed, translated
// and handed through a stream's channel to a consumer.
template <class Translate>
Timing in_memory(const std::string& answer, Translate translate) {
    auto started = Clock::now();
    auto stream = llm_core::LlmStream<llm_core::StreamEvent>::spawn(64, [&](auto& sender) {
        llm_core::SseReader reader;
        std::vector<llm_core::SseEvent> frames;
        std::vector<llm_core::StreamEvent> events;
        for (std::size_t offset = 0; offset < answer.size(); offset += 16 * 1024) {
            reader.feed(std::string_view(answer).substr(offset, 16 * 1024), frames);
            for (const auto& frame : frames) translate(frame.data, events);
            frames.clear();
            for (auto& event : events) sender.send(std::move(event));
            events.clear();
        }
    });
    std::size_t events = 0;
    while (stream.next()) ++events;
    return {std::chrono::duration<double>(Clock::now() - started).count(), events};
}

void report(const char* name, const Timing& client, const Timing& raw, const Timing& added) {
    std::printf(
        "%-18s %6zu events  client %7.1f ms (%8.0f events/s)  libcurl alone %7.1f ms  "
        "added by the client %5.2f us/event\n",
        name, client.events, client.seconds * 1e3, static_cast<double>(client.events) / client.seconds,
        raw.seconds * 1e3, added.seconds * 1e6 / static_cast<double>(std::max<std::size_t>(added.events, 1)));
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fake::FakeProviderServer server;
    fake::Reply reply;
    for (int index = 0; index < kPieces; ++index) reply.pieces.push_back(fake::Piece::of_text("word "));
    server.set_default_reply(reply);

    const std::string chat_body =
        R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"messages":[{"role":"user","content":"stream"}]})";
    const std::string messages_body =
        R"({"model":"m","max_tokens":64000,"stream":true,"messages":[{"role":"user","content":[{"type":"text","text":"stream"}]}]})";

    auto openai =
        llm_core::openai::OpenAiCompatibleProvider::for_endpoint("k", server.base_url() + "/v1", "m");
    auto openai_client = best_of([&] { return through_client(openai); });
    std::string answer;
    auto openai_raw = best_of([&] {
        return through_libcurl(server.base_url() + "/v1/chat/completions", chat_body,
                               {"Authorization: Bearer k", "Content-Type: application/json"}, answer);
    });
    auto openai_added = best_of([&] {
        llm_core::openai::ChatStreamTranslator translator;
        return in_memory(answer, [&](std::string_view data, std::vector<llm_core::StreamEvent>& events) {
            if (data == "[DONE]") return translator.finish(std::nullopt, events);
            auto chunk = nlohmann::json::parse(data, nullptr, false);
            if (!chunk.is_discarded()) translator.apply_chunk(chunk, events);
        });
    });
    report("openai-compatible", openai_client, openai_raw, openai_added);

    llm_core::claude::ClaudeSettings settings;
    settings.base_url = server.base_url();
    llm_core::claude::ClaudeProvider claude("k", settings);
    auto claude_client = best_of([&] { return through_client(claude); });
    auto claude_raw = best_of([&] {
        return through_libcurl(
            server.base_url() + "/v1/messages", messages_body,
            {"x-api-key: k", "anthropic-version: 2023-06-01", "content-type: application/json"}, answer);
    });
    auto claude_added = best_of([&] {
        llm_core::claude::ConversationTranslator translator;
        return in_memory(answer, [&](std::string_view data, std::vector<llm_core::StreamEvent>& events) {
            (void)translator.translate(data, events);
        });
    });
    report("anthropic", claude_client, claude_raw, claude_added);

    curl_global_cleanup();
    return 0;
}
