#include "core/uuid.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/text.hpp"

#include <cstring>

#include "core/random.hpp"

namespace orvel_backend {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hex digits, no separators.
std::optional<Uuid> parse_simple(std::string_view digits) {
    if (digits.size() != 32) return std::nullopt;
    Uuid::Octets octets{};
    for (std::size_t i = 0; i < 16; ++i) {
        int high = hex_value(digits[2 * i]);
        int low = hex_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return Uuid(octets);
}

// 8-4-4-4-12 with hyphens at exactly those places.
std::optional<Uuid> parse_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool is_separator_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (is_separator_place != (text[i] == '-')) return std::nullopt;
        if (!is_separator_place) digits.push_back(text[i]);
    }
    return parse_simple(digits);
}

}  // namespace

Uuid Uuid::new_v4() {
    Bytes random = random_bytes(16);
    Octets octets;
    std::memcpy(octets.data(), random.data(), octets.size());
    octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3F) | 0x80);
    return Uuid(octets);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    constexpr std::string_view urn_prefix = "urn:uuid:";
    switch (text.size()) {
        case 32:
            return parse_simple(text);
        case 36:
            return parse_hyphenated(text);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_hyphenated(text.substr(1, 36));
        case 45:
            if (!text.starts_with(urn_prefix)) return std::nullopt;
            return parse_hyphenated(text.substr(urn_prefix.size()));
        default:
            return std::nullopt;
    }
}

namespace {

std::string first_bad_digit(std::string_view digits, std::size_t offset) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (hex_value(digits[i]) < 0)
            return fmt::format("invalid character: expected a hexadecimal digit, found {} at {}",
                               text::debug_quote(digits.substr(i, 1)), offset + i + 1);
    }
    return {};
}

// The groups of the 8-4-4-4-12 form, checked in that order.
std::string hyphenated_failure(std::string_view text, std::size_t offset) {
    static constexpr std::size_t kLengths[] = {8, 4, 4, 4, 12};
    std::vector<std::string_view> groups;
    for (std::size_t start = 0;;) {
        auto end = text.find('-', start);
        groups.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (groups.size() != 5) return fmt::format("invalid group count: expected 5, found {}", groups.size());
    std::size_t position = offset;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].size() != kLengths[i])
            return fmt::format("invalid group length in group {}: expected {}, found {}", i + 1, kLengths[i],
                               groups[i].size());
        if (auto bad = first_bad_digit(groups[i], position); !bad.empty()) return bad;
        position += groups[i].size() + 1;
    }
    return {};
}

}  // namespace

std::string Uuid::parse_failure(std::string_view text) {
    if (parse(text)) return {};
    constexpr std::string_view urn_prefix = "urn:uuid:";
    switch (text.size()) {
        case 32:
            return first_bad_digit(text, 0);
        case 36:
            return hyphenated_failure(text, 0);
        case 38:
            if (text.front() != '{' || text.back() != '}')
                return "invalid braces: expected the hyphenated form inside { and }";
            return hyphenated_failure(text.substr(1, 36), 1);
        case 45:
            if (!text.starts_with(urn_prefix)) return "invalid prefix: expected `urn:uuid:`";
            return hyphenated_failure(text.substr(urn_prefix.size()), urn_prefix.size());
        default:
            return fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size());
    }
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < octets_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[octets_[i] >> 4]);
        text.push_back(digits[octets_[i] & 0x0F]);
    }
    return text;
}

}  // namespace orvel_backend

std::size_t std::hash<orvel_backend::Uuid>::operator()(const orvel_backend::Uuid& uuid) const noexcept {
    // The bytes are mostly random already; fold them FNV-1a style so that
    // structured ids (all-equal digits) still spread.
    std::size_t hash = 1469598103934665603ULL;
    for (std::uint8_t byte : uuid.octets()) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}
