#include "llm_core/stream_framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using llm_core::NdjsonReader;
using llm_core::SseEvent;
using llm_core::SseReader;
using llm_core::Utf8Decoder;

// Every way of cutting the body into pieces that the tests try: whole, at
// each single position, and byte by byte.
std::vector<std::vector<std::string>> chunkings(const std::string& body) {
    std::vector<std::vector<std::string>> all = {{body}};
    for (std::size_t cut = 1; cut < body.size(); ++cut)
        all.push_back({body.substr(0, cut), body.substr(cut)});
    std::vector<std::string> bytes;
    for (char byte : body) bytes.emplace_back(1, byte);
    all.push_back(bytes);
    return all;
}

std::string describe(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += "[" + piece + "]";
    return out;
}

std::vector<SseEvent> read_sse(const std::vector<std::string>& pieces) {
    SseReader reader;
    std::vector<SseEvent> events;
    for (const auto& piece : pieces) reader.feed(piece, events);
    reader.finish(events);
    return events;
}

std::vector<std::string> read_ndjson(const std::vector<std::string>& pieces) {
    NdjsonReader reader;
    std::vector<std::string> lines;
    for (const auto& piece : pieces) reader.feed(piece, lines);
    reader.finish(lines);
    return lines;
}

TEST(SseReader, GivesTheSameEventsHoweverTheBodyIsCut) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<SseEvent> events;
    };
    const std::vector<Case> cases = {
        {"line feeds, event names",
         "event: message_start\ndata: {\"a\":1}\n\nevent: ping\ndata: {}\n\n",
         {{"message_start", "{\"a\":1}"}, {"ping", "{}"}}},
        {"CRLF line ends",
         "data: {\"a\":1}\r\n\r\ndata: [DONE]\r\n\r\n",
         {{"", "{\"a\":1}"}, {"", "[DONE]"}}},
        {"CR line ends", "data: one\r\rdata: two\r\r", {{"", "one"}, {"", "two"}}},
        {"comments and unknown fields are ignored",
         ": keep-alive\nid: 7\nretry: 10\ndata: x\n\n:\n\n",
         {{"", "x"}}},
        {"several data lines are joined by line feeds",
         "data: {\"a\":\ndata:  1}\ndata:\n\n",
         {{"", "{\"a\":\n 1}\n"}}},
        {"no space after the colon", "data:{\"a\":1}\n\n", {{"", "{\"a\":1}"}}},
        {"a blank line without data gives no event", "event: ping\n\n\n\ndata: x\n\n", {{"", "x"}}},
        {"multi-byte characters", "data: {\"t\":\"héllo → 😀\"}\n\n", {{"", "{\"t\":\"héllo → 😀\"}"}}},
        {"complete lines at the end without a closing blank line",
         "data: a\n\ndata: b\n",
         {{"", "a"}, {"", "b"}}},
        {"a partial last line is dropped", "data: a\n\ndata: {\"cut", {{"", "a"}}},
    };
    for (const auto& [name, body, events] : cases) {
        for (const auto& pieces : chunkings(body)) {
            EXPECT_EQ(read_sse(pieces), events) << name << ": " << describe(pieces);
        }
    }
}

TEST(NdjsonReader, GivesTheSameLinesHoweverTheBodyIsCut) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"line feeds", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
        {"CRLF and blank lines", "{\"a\":1}\r\n\r\n  \n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
        {"a last line without its line feed", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
        {"multi-byte characters", "{\"t\":\"ß😀\"}\n", {"{\"t\":\"ß😀\"}"}},
    };
    for (const auto& [name, body, lines] : cases) {
        for (const auto& pieces : chunkings(body)) {
            EXPECT_EQ(read_ndjson(pieces), lines) << name << ": " << describe(pieces);
        }
    }
}

TEST(Utf8Decoder, HoldsBackASplitCharacterAndReplacesInvalidBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string text;
    };
    const std::string emoji = "😀";  // four bytes
    for (const auto& [name, pieces, text] : std::vector<Case>{
             {"split after each byte",
              {emoji.substr(0, 1), emoji.substr(1, 1), emoji.substr(2, 1), emoji.substr(3)},
              emoji},
             {"split then ASCII", {"a" + emoji.substr(0, 2), emoji.substr(2) + "b"}, "a" + emoji + "b"},
             {"a stray continuation byte", {"a\x80z"}, "a\uFFFDz"},
             {"a lead byte followed by ASCII", {"\xC3", "z"}, "\uFFFDz"},
             {"an overlong form", {"\xC0\xAF"}, "\uFFFD\uFFFD"},
             {"a surrogate", {"\xED\xA0\x80"}, "\uFFFD\uFFFD\uFFFD"},
             {"a character cut off by the end", {"ok\xE2\x82"}, "ok\uFFFD"}}) {
        Utf8Decoder decoder;
        std::string out;
        for (const auto& piece : pieces) decoder.decode(piece, out);
        decoder.finish(out);
        EXPECT_EQ(out, text) << name;
    }
}

}  // namespace
