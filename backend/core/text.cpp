#include "core/text.hpp"

#include <fmt/format.h>

#include <locale>
#include <optional>

namespace orvel_backend::text {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes one well-formed UTF-8 character at the start of text.
std::optional<Decoded> decode_at(std::string_view text, std::size_t offset) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    std::size_t available = text.size() - offset;
    if (available == 0) return std::nullopt;
    unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};

    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (available < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code_point = code_point << 6 | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF) return std::nullopt;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
    return Decoded{code_point, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = decode_at(text, offset);
        if (!decoded) return false;
        offset += decoded->length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (auto decoded = decode_at(bytes, offset)) {
            out.append(bytes.substr(offset, decoded->length));
            offset += decoded->length;
            continue;
        }
        // How far the bytes still begin a character: the lead's length and
        // the narrower range its first continuation byte may take.
        auto lead = static_cast<unsigned char>(bytes[offset]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        while (taken < length && offset + taken < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[offset + taken]);
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
            ++taken;
        }
        out += kReplacement;
        offset += taken;
    }
    return out;
}

namespace {

const std::ctype<wchar_t>* unicode_ctype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    const auto* ctype = unicode_ctype();
    if (!ctype) return to_lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        auto decoded = decode_at(text, index);
        if (!decoded) {
            out += text[index];
            ++index;
            continue;
        }
        if (decoded->length == 1) {
            auto byte = static_cast<unsigned char>(text[index]);
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
        } else {
            append_utf8(out, static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(decoded->code_point))));
        }
        index += decoded->length;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point)) break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto decoded = decode_at(text.substr(0, end), start);
        if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t seen = 0; seen < count && position < text.size(); ++seen) {
        ++position;
        while (position < text.size() && is_continuation(static_cast<unsigned char>(text[position]))) ++position;
    }
    return text.substr(0, position);
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool eq_ignore_ascii_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) return false;
    }
    return true;
}

std::string to_lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string debug_quote(std::string_view value) {
    std::string quoted = "\"";
    quoted.reserve(value.size() + 2);
    for (std::size_t offset = 0; offset < value.size();) {
        auto decoded = decode_at(value, offset);
        if (!decoded) {
            quoted += fmt::format("\\x{:02X}", static_cast<unsigned char>(value[offset]));
            ++offset;
            continue;
        }
        char32_t c = decoded->code_point;
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                    quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    quoted.append(value.substr(offset, decoded->length));
        }
        offset += decoded->length;
    }
    quoted += '"';
    return quoted;
}

std::string quoted_path(const std::filesystem::path& path) {
    return debug_quote(path.native());
}

}  // namespace orvel_backend::text
