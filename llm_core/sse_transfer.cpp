#include "llm_core/sse_transfer.hpp"

#include <vector>

namespace llm_core {

namespace {

PayloadVerdict hand_on(std::vector<SseEvent>& events, const PayloadHandler& on_payload) {
    auto verdict = PayloadVerdict::Continue;
    for (const auto& event : events) {
        verdict = on_payload(event.data);
        if (verdict != PayloadVerdict::Continue) break;
    }
    events.clear();
    return verdict;
}

}  // namespace

SseTransfer stream_sse(const http::HttpClient& client, const http::Request& request,
                       const http::ReadLimits& limits, std::stop_token stop, const http::RetryPolicy* retry,
                       const PayloadHandler& on_payload) {
    SseTransfer transfer;
    SseReader reader;
    std::vector<SseEvent> events;
    auto on_body = [&](std::string_view piece) {
        reader.feed(piece, events);
        transfer.verdict = hand_on(events, on_payload);
        return transfer.verdict == PayloadVerdict::Continue;
    };
    transfer.result = client.stream(request, on_body, limits, std::move(stop), retry);
    if (transfer.result.kind == http::TransferResult::Kind::Completed) {
        reader.finish(events);
        transfer.verdict = hand_on(events, on_payload);
    }
    return transfer;
}

}  // namespace llm_core
