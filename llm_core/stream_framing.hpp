#pragma once

// Cutting a streamed body into server-sent events or JSON lines. The body
// arrives in pieces that split wherever the network did: a line, or a UTF-8
// character, may span several pieces, and is handed on whole once its last
// byte arrives.

#include <string>
#include <string_view>
#include <vector>

namespace llm_core {

// Decodes UTF-8 arriving in pieces. A character split between pieces is kept
// back until it is whole; an invalid sequence becomes U+FFFD.
class Utf8Decoder {
public:
    // The text of `bytes` that is complete, appended to `out`.
    void decode(std::string_view bytes, std::string& out);
    // The end of the input: bytes still held back become U+FFFD.
    void finish(std::string& out);

private:
    std::string pending_;  // the start of a character, at most three bytes
};

struct SseEvent {
    std::string event;  // the "event:" field, empty when none was given
    std::string data;   // the "data:" lines, joined by line feeds
    bool operator==(const SseEvent&) const = default;
};

// Server-sent events: lines end in LF, CRLF or CR; "field: value" lines with
// one optional space after the colon; lines starting with ':' are comments;
// a blank line ends an event, and an event without data is not handed on.
class SseReader {
public:
    void feed(std::string_view bytes, std::vector<SseEvent>& out);
    // The body ended: an event whose lines are complete but that lacks its
    // closing blank line is still handed on; a partial last line is dropped.
    void finish(std::vector<SseEvent>& out);

private:
    void take_line(std::string_view line, std::vector<SseEvent>& out);
    void dispatch(std::vector<SseEvent>& out);

    Utf8Decoder decoder_;
    std::string buffer_;
    bool is_after_cr_ = false;  // a CR ended the last line; a LF right after it belongs to it
    bool has_data_ = false;
    SseEvent current_;
};

// Newline-delimited JSON: one value per line, lines trimmed of white space
// (a CR before the LF included), blank lines skipped.
class NdjsonReader {
public:
    void feed(std::string_view bytes, std::vector<std::string>& out);
    // The body ended: a last line without its line feed is handed on too.
    void finish(std::vector<std::string>& out);

private:
    Utf8Decoder decoder_;
    std::string buffer_;
};

}  // namespace llm_core
