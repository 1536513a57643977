#include "entities/field_conversion.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace orvel_backend::services::field_conversion {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kValuePlaceholder = "{value}";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t count_digits(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - from;
}

// from_chars reports a literal beyond double's range without a value; the
// decimal order of its first significant digit tells overflow (infinity)
// from underflow (zero).
double out_of_range_value(std::string_view digits_and_exponent) {
    std::size_t position = 0;
    std::size_t integer_digits = count_digits(digits_and_exponent, 0);
    position = integer_digits;
    std::size_t fraction_digits = 0;
    if (position < digits_and_exponent.size() && digits_and_exponent[position] == '.') {
        fraction_digits = count_digits(digits_and_exponent, position + 1);
        position += 1 + fraction_digits;
    }
    long long exponent = 0;
    if (position < digits_and_exponent.size()) {
        ++position;  // e or E
        bool is_negative = digits_and_exponent[position] == '-';
        if (digits_and_exponent[position] == '+' || digits_and_exponent[position] == '-') ++position;
        for (; position < digits_and_exponent.size(); ++position) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits_and_exponent[position] - '0');
        }
        if (is_negative) exponent = -exponent;
    }
    long long order = 0;
    bool found = false;
    for (std::size_t index = 0; index < integer_digits && !found; ++index) {
        if (digits_and_exponent[index] != '0') {
            order = static_cast<long long>(integer_digits - index) - 1;
            found = true;
        }
    }
    for (std::size_t index = 0; index < fraction_digits && !found; ++index) {
        if (digits_and_exponent[integer_digits + 1 + index] != '0') {
            order = -static_cast<long long>(index) - 1;
            found = true;
        }
    }
    if (!found) return 0.0;
    return order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Digits with an optional fraction, or a fraction alone, then an optional
// exponent: the whole text, nothing else.
bool is_decimal_literal(std::string_view text) {
    std::size_t integer_digits = count_digits(text, 0);
    std::size_t position = integer_digits;
    std::size_t fraction_digits = 0;
    if (position < text.size() && text[position] == '.') {
        fraction_digits = count_digits(text, position + 1);
        position += 1 + fraction_digits;
    }
    if (integer_digits + fraction_digits == 0) return false;
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
        std::size_t exponent_digits = count_digits(text, position);
        if (exponent_digits == 0) return false;
        position += exponent_digits;
    }
    return position == text.size();
}

std::optional<double> number_as_float(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return std::nullopt;
}

// The operand of the arithmetic transforms: a number as it is, a string
// parsed (0 when it does not parse); other kinds have none.
std::optional<double> arithmetic_operand(const Json& value) {
    if (value.is_number()) return number_as_float(value);
    if (value.is_string()) return parse_float(value.get_ref<const std::string&>()).value_or(0.0);
    return std::nullopt;
}

// A result beyond a double (or not a number at all) is a failed conversion.
std::optional<Json> float_value(double number) {
    if (!std::isfinite(number)) return std::nullopt;
    return Json(number);
}

std::string compact_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return compact_text(value);
}

// Seconds rounded half away from zero and held in 64 unsigned bits:
// negative and NaN give 0, anything from 2^64 up the largest value.
std::uint64_t saturated_seconds(double seconds) {
    double rounded = std::round(seconds);
    if (std::isnan(rounded) || rounded <= 0.0) return 0;
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::optional<Json> to_duration(const Json& value, double seconds_per_unit) {
    auto operand = arithmetic_operand(value);
    if (!operand) return std::nullopt;
    return Json(duration_text(saturated_seconds(*operand * seconds_per_unit)));
}

std::optional<double> numeric_parameter(const std::optional<Json>& parameter) {
    if (!parameter || !parameter->is_number()) return std::nullopt;
    return number_as_float(*parameter);
}

Json fill_template(const Json& value, const std::optional<Json>& parameter) {
    std::string_view pattern = parameter && parameter->is_string()
                                   ? std::string_view(parameter->get_ref<const std::string&>())
                                   : kValuePlaceholder;
    std::string text = value_text(value);
    std::string out;
    std::size_t start = 0;
    for (auto found = pattern.find(kValuePlaceholder); found != std::string_view::npos;
         found = pattern.find(kValuePlaceholder, start)) {
        out.append(pattern.substr(start, found - start));
        out.append(text);
        start = found + kValuePlaceholder.size();
    }
    out.append(pattern.substr(start));
    return out;
}

std::optional<Json> to_number(const Json& value) {
    if (value.is_boolean()) return Json(value.get<bool>() ? 1 : 0);
    if (value.is_number()) return value;
    if (value.is_string()) {
        auto parsed = parse_float(value.get_ref<const std::string&>());
        if (parsed) return float_value(*parsed);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
    bool is_negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        is_negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double magnitude = 0.0;
    if (text::eq_ignore_ascii_case(text, "inf") || text::eq_ignore_ascii_case(text, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (text::eq_ignore_ascii_case(text, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_decimal_literal(text)) return std::nullopt;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
        if (error == std::errc::result_out_of_range) {
            magnitude = out_of_range_value(text);
        } else if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return is_negative ? -magnitude : magnitude;
}

std::string duration_text(std::uint64_t seconds) {
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::optional<nlohmann::json> convert_value(const nlohmann::json& value, FieldTransform transform,
                                            const std::optional<nlohmann::json>& parameter) {
    // Null stays null under every transform; a template does not make text of it.
    if (value.is_null()) return Json(nullptr);
    switch (transform) {
        case FieldTransform::AsIs:
            return value;
        case FieldTransform::ToString:
            return Json(value_text(value));
        case FieldTransform::ToNumber:
            return to_number(value);
        case FieldTransform::Clear:
            return Json(nullptr);
        case FieldTransform::NumberToDurationHours:
            return to_duration(value, 3600.0);
        case FieldTransform::NumberToDurationMinutes:
            return to_duration(value, 60.0);
        case FieldTransform::Multiply: {
            auto operand = arithmetic_operand(value);
            if (!operand) return std::nullopt;
            return float_value(*operand * numeric_parameter(parameter).value_or(1.0));
        }
        case FieldTransform::Divide: {
            double divisor = numeric_parameter(parameter).value_or(1.0);
            if (divisor == 0.0) return std::nullopt;
            auto operand = arithmetic_operand(value);
            if (!operand) return std::nullopt;
            return float_value(*operand / divisor);
        }
        case FieldTransform::Template:
            return fill_template(value, parameter);
    }
    return std::nullopt;
}

}  // namespace orvel_backend::services::field_conversion
