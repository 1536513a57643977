#include "llm_core/stream_framing.hpp"

#include <cstdint>

#include "core/text.hpp"

namespace llm_core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the sequence that `lead` starts and the range its second
// byte must fall in (which rules out overlong forms, surrogates and code
// points past U+10FFFF); 0 for a byte that cannot start a sequence.
struct LeadByte {
    int length;
    unsigned char second_min;
    unsigned char second_max;
};

LeadByte lead_byte(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes `bytes` into `out`; a valid but unfinished sequence at the end is
// returned for the next call. Each maximal invalid part becomes one U+FFFD.
std::string_view decode_into(std::string_view bytes, std::string& out) {
    std::size_t index = 0;
    while (index < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[index]);
        if (lead < 0x80) {
            std::size_t start = index;
            while (index < bytes.size() && static_cast<unsigned char>(bytes[index]) < 0x80) ++index;
            out.append(bytes.substr(start, index - start));
            continue;
        }
        auto [length, second_min, second_max] = lead_byte(lead);
        if (length == 0) {
            out += kReplacement;
            ++index;
            continue;
        }
        std::size_t valid = 1;  // bytes of the sequence that fit so far
        while (valid < static_cast<std::size_t>(length) && index + valid < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[index + valid]);
            bool fits = valid == 1 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
            if (!fits) break;
            ++valid;
        }
        if (valid == static_cast<std::size_t>(length)) {
            out.append(bytes.substr(index, valid));
        } else if (index + valid == bytes.size()) {
            return bytes.substr(index);  // the rest may still arrive
        } else {
            out += kReplacement;
        }
        index += valid;
    }
    return {};
}

}  // namespace

void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
    if (pending_.empty()) {
        pending_ = decode_into(bytes, out);
        return;
    }
    // Complete the held-back character first, then go on with the rest.
    std::string joined = std::move(pending_);
    pending_.clear();
    joined.append(bytes);
    pending_ = decode_into(joined, out);
}

void Utf8Decoder::finish(std::string& out) {
    if (!pending_.empty()) out += kReplacement;
    pending_.clear();
}

void SseReader::feed(std::string_view bytes, std::vector<SseEvent>& out) {
    decoder_.decode(bytes, buffer_);
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < buffer_.size()) {
        char byte = buffer_[index];
        if (byte == '\n' && is_after_cr_ && index == start) {
            // The LF of a CRLF whose CR ended the previous line.
            is_after_cr_ = false;
            start = ++index;
            continue;
        }
        is_after_cr_ = false;
        if (byte == '\r' || byte == '\n') {
            take_line(std::string_view(buffer_).substr(start, index - start), out);
            if (byte == '\r') {
                if (index + 1 < buffer_.size() && buffer_[index + 1] == '\n') {
                    ++index;
                } else {
                    is_after_cr_ = true;
                }
            }
            start = ++index;
            continue;
        }
        ++index;
    }
    buffer_.erase(0, start);
}

void SseReader::finish(std::vector<SseEvent>& out) {
    std::string rest;
    decoder_.finish(rest);
    buffer_.clear();  // a last line without its line end may be cut short: dropped
    dispatch(out);
}

void SseReader::take_line(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':') return;  // a comment, often a keep-alive
    std::string_view field = line;
    std::string_view value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        if (has_data_) current_.data += '\n';
        current_.data.append(value);
        has_data_ = true;
    } else if (field == "event") {
        current_.event = std::string(value);
    }
}

void SseReader::dispatch(std::vector<SseEvent>& out) {
    if (has_data_) out.push_back(std::move(current_));
    current_ = SseEvent{};
    has_data_ = false;
}

void NdjsonReader::feed(std::string_view bytes, std::vector<std::string>& out) {
    decoder_.decode(bytes, buffer_);
    std::size_t start = 0;
    for (std::size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n', start)) {
        auto line = orvel_backend::text::trim(std::string_view(buffer_).substr(start, end - start));
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    buffer_.erase(0, start);
}

void NdjsonReader::finish(std::vector<std::string>& out) {
    decoder_.finish(buffer_);
    auto line = orvel_backend::text::trim(buffer_);
    if (!line.empty()) out.emplace_back(line);
    buffer_.clear();
}

}  // namespace llm_core
