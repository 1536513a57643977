#pragma once

// One streamed answer read as server-sent events: the transfer runs on the
// calling thread and each event's data goes to a handler as it completes.

#include <functional>
#include <optional>
#include <vector>
#include <stop_token>
#include <string_view>

#include "llm_core/http_client.hpp"
#include "llm_core/provider.hpp"

namespace llm_core {

enum class PayloadVerdict {
    Continue,     // read on
    EndOfAnswer,  // the answer is complete (an end marker); nothing more is read
    Stop,         // the consumer has gone, or the answer failed: end at once
};

using PayloadHandler = std::function<PayloadVerdict(std::string_view data)>;

struct SseTransfer {
    http::TransferResult result;
    // What the handler said last; EndOfAnswer and Stop end the transfer
    // early, which the transfer itself reports as Stopped.
    PayloadVerdict verdict = PayloadVerdict::Continue;

    // The body ended, or the handler saw the end of the answer.
    bool is_answer_complete() const {
        return verdict == PayloadVerdict::EndOfAnswer ||
               (verdict == PayloadVerdict::Continue && result.kind == http::TransferResult::Kind::Completed);
    }
};

// A payload handler that reads each payload with `translate` (which fills a
// list of items and answers the error that ends the answer, if the payload
// is one) and hands the items to the consumer at once. It stops the
// transfer when the consumer has gone or `failure` is set.
template <class T, class Translate>
PayloadHandler forward_items(StreamSender<T>& sender, std::optional<LlmError>& failure, Translate translate) {
    return [&sender, &failure, translate = std::move(translate), items = std::vector<T>()](std::string_view data) mutable {
        failure = translate(data, items);
        for (auto& item : items)
            if (!sender.send(std::move(item))) return PayloadVerdict::Stop;
        items.clear();
        return failure ? PayloadVerdict::Stop : PayloadVerdict::Continue;
    };
}

SseTransfer stream_sse(const http::HttpClient& client, const http::Request& request,
                       const http::ReadLimits& limits, std::stop_token stop, const http::RetryPolicy* retry,
                       const PayloadHandler& on_payload);

}  // namespace llm_core
