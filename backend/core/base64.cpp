#include "core/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace orvel_backend::base64 {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int invalid = -1;

constexpr std::array<int, 256> reverse_table(std::string_view alphabet) {
    std::array<int, 256> table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto standard_values = reverse_table(standard_alphabet);
constexpr auto url_values = reverse_table(url_alphabet);

std::string encode_with(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        text.push_back(alphabet[group >> 6 & 63]);
        text.push_back(alphabet[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text.push_back(alphabet[group >> 18 & 63]);
        text.push_back(alphabet[group >> 12 & 63]);
        if (rest == 2) text.push_back(alphabet[group >> 6 & 63]);
        if (pad) text.append(rest == 1 ? "==" : "=");
    }
    return text;
}

// A character is shown as itself when printable ASCII, else by its byte
// value, so that the message stays one clean line.
std::string describe_character(unsigned char c) {
    if (c >= 0x21 && c <= 0x7E) return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("byte 0x{:02X}", c);
}

// Decodes data characters only (no padding); the length must not leave a
// single character in the last group.
std::expected<Bytes, std::string> decode_data(std::string_view text, const std::array<int, 256>& values) {
    if (text.size() % 4 == 1) return std::unexpected(fmt::format("invalid length {}", text.size()));
    Bytes bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int value = values[c];
        if (value == invalid)
            return std::unexpected(
                fmt::format("invalid character {} at offset {}", describe_character(c), i));
        buffer = buffer << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
        buffer &= (1u << bits) - 1;
    }
    // Leftover bits belong to no byte; a canonical encoder leaves them zero.
    if (bits > 0 && buffer != 0)
        return std::unexpected(fmt::format("non-zero trailing bits in the last character {} at offset {}",
                                           describe_character(static_cast<unsigned char>(text.back())),
                                           text.size() - 1));
    return bytes;
}

}  // namespace

std::string encode(ByteView bytes) {
    return encode_with(bytes, standard_alphabet, true);
}

std::string encode_url(ByteView bytes) {
    return encode_with(bytes, url_alphabet, false);
}

std::expected<Bytes, std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("invalid length {} (not a multiple of 4)", text.size()));
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string_view data = text.substr(0, text.size() - padding);
    // With the length a multiple of four, one or two final "=" are exactly
    // what the data needs; a third "=", or one anywhere else, is misplaced.
    if (auto stray = data.find('='); stray != std::string_view::npos)
        return std::unexpected(fmt::format("bad padding at offset {}", stray));
    return decode_data(data, standard_values);
}

std::expected<Bytes, std::string> decode_url(std::string_view text) {
    return decode_data(text, url_values);
}

}  // namespace orvel_backend::base64
