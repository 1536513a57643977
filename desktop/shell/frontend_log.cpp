#include "desktop/shell/frontend_log.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/logging.hpp"

namespace orvel_desktop::shell {

namespace {

using orvel_backend::Result;
using orvel_backend::error::AppError;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// One decoded character: its code point and the bytes it took, or nullopt
// for a byte that does not start a well-formed UTF-8 sequence.
struct Decoded {
    std::optional<char32_t> code_point;
    std::size_t length;
};

Decoded decode_one(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {std::nullopt, 1};
    }
    if (text.size() < length) return {std::nullopt, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {std::nullopt, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past the Unicode range are not UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {std::nullopt, 1};
    return {value, length};
}

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) || code_point == 0x2028 ||
           code_point == 0x2029;
}

Result<std::string_view> required_text(const nlohmann::json& args, std::string_view name) {
    auto found = args.is_object() ? args.find(name) : args.end();
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(
            AppError::bad_request(argument_error("log_frontend", name, "the argument is required")));
    }
    if (!found->is_string()) {
        return std::unexpected(AppError::bad_request(argument_error(
            "log_frontend", name, fmt::format("invalid type: {}, expected a string", found->type_name()))));
    }
    return std::string_view(found->get_ref<const std::string&>());
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view argument, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", argument, command, reason);
}

std::string sanitize_log_text(std::string_view text, std::size_t max_bytes) {
    std::string cleaned;
    cleaned.reserve(std::min(text.size(), max_bytes));
    // The last cut point that leaves room for the ellipsis.
    std::size_t fits_with_ellipsis = 0;
    while (!text.empty()) {
        auto [code_point, length] = decode_one(text);
        std::string_view piece = !code_point               ? kReplacement
                                 : is_control(*code_point) ? std::string_view(" ")
                                                           : text.substr(0, length);
        if (cleaned.size() + piece.size() > max_bytes) {
            cleaned.resize(fits_with_ellipsis);
            if (fits_with_ellipsis + kEllipsis.size() <= max_bytes) cleaned += kEllipsis;
            return cleaned;
        }
        cleaned += piece;
        if (cleaned.size() + kEllipsis.size() <= max_bytes) fits_with_ellipsis = cleaned.size();
        text.remove_prefix(length);
    }
    return cleaned;
}

Result<nlohmann::json> run_log_frontend(const nlohmann::json& args) {
    auto level = TRY(required_text(args, "level"));
    auto message = TRY(required_text(args, "message"));
    std::optional<std::string> source;
    if (auto found = args.find("source"); found != args.end() && !found->is_null()) {
        if (!found->is_string()) {
            return std::unexpected(AppError::bad_request(
                argument_error("log_frontend", "source",
                               fmt::format("invalid type: {}, expected a string", found->type_name()))));
        }
        source = sanitize_log_text(found->get_ref<const std::string&>(), kMaxFrontendSourceBytes);
    }
    log_frontend(level, sanitize_log_text(message, kMaxFrontendMessageBytes),
                 source ? std::optional<std::string_view>(*source) : std::nullopt);
    return nullptr;
}

}  // namespace orvel_desktop::shell
