#include "entities/entity_row_validation.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/native_table.hpp"

namespace orvel_backend::services::entity_row_service {
namespace {

using Json = nlohmann::json;
using models::FieldType;
using models::FieldValidation;
using models::entity_type::is_default_column;
using models::entity_type::is_reference_field;

// The faults of one field, in rule order.
using Faults = std::vector<std::string>;

// INTEGER and rating columns are 32-bit.
constexpr std::int64_t kIntegerMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntegerMax = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view kNotANumber = "Value must be a number";
constexpr std::string_view kNotAnInteger = "Value must be an integer";
constexpr std::string_view kDateFormat = "Date must be a calendar date in YYYY-MM-DD format";
constexpr std::string_view kDatetimeFormat =
    "Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z";
constexpr std::string_view kTimeFormat = "Time must be in HH:MM or HH:MM:SS format";
constexpr std::string_view kDurationFormat = "Duration must be in H:MM:SS format";
constexpr std::string_view kTagsMessage = "Tags must be an array of strings";

// --- numbers ------------------------------------------------------------------

// The shortest decimal text that reads back to the same double, never in
// exponent notation: 5, 2.5, 0.30000000000000004, 1000000000000000000000.
std::string number_text(double value) {
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

bool has_fraction(double value) {
    return value != std::trunc(value);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A plain decimal numeral as a numeric column reads it: an optional sign,
// digits with an optional fraction ("5", "-0.25", "5.", ".5"); no exponent,
// no spaces.
bool is_plain_numeral(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    auto point = text.find('.');
    auto whole = text.substr(0, point);
    auto fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    bool whole_ok = whole.empty() || all_digits(whole);
    bool fraction_ok = fraction.empty() || all_digits(fraction);
    return whole_ok && fraction_ok && (!whole.empty() || !fraction.empty());
}

// A numeral that a DOUBLE PRECISION column takes: neither overflowing nor
// underflowing to zero.
bool fits_double(std::string_view numeral) {
    if (numeral.starts_with('+')) numeral.remove_prefix(1);
    double value = 0;
    auto [end, status] = std::from_chars(numeral.data(), numeral.data() + numeral.size(), value);
    if (status != std::errc() || end != numeral.data() + numeral.size()) return false;
    bool is_nonzero_text = std::ranges::any_of(numeral, [](char c) { return c >= '1' && c <= '9'; });
    return std::isfinite(value) && (value != 0 || !is_nonzero_text);
}

// The NUMERIC(precision, scale) column of a decimal or currency field.
struct NumericColumn {
    std::uint32_t precision = 12;
    std::uint32_t scale = 2;
};

NumericColumn numeric_column(const FieldValidation& rules) {
    return {rules.precision.value_or(12), rules.scale.value_or(2)};
}

// Whether a plain numeral fits the column: rounded (half away from zero) to
// the column's scale, its digits must number at most the precision.
bool fits_numeric(std::string_view numeral, NumericColumn column) {
    if (!numeral.empty() && (numeral.front() == '+' || numeral.front() == '-')) numeral.remove_prefix(1);
    auto point = numeral.find('.');
    auto whole = numeral.substr(0, point);
    auto fraction = point == std::string_view::npos ? std::string_view() : numeral.substr(point + 1);
    std::string digits(whole);
    for (std::size_t index = 0; index < column.scale; ++index)
        digits += index < fraction.size() ? fraction[index] : '0';
    if (fraction.size() > column.scale && fraction[column.scale] >= '5') {
        auto position = digits.size();
        while (position > 0 && digits[position - 1] == '9') digits[--position] = '0';
        if (position == 0) {
            digits = "1" + digits;
        } else {
            ++digits[position - 1];
        }
    }
    auto first = digits.find_first_not_of('0');
    std::size_t significant = first == std::string::npos ? 0 : digits.size() - first;
    return significant <= column.precision;
}

enum class IntegerText { Malformed, OutOfRange, InRange };

// An optional sign and digits only, checked against the 32-bit range of an
// INTEGER column.
IntegerText read_integer_text(std::string_view text) {
    bool is_negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (!all_digits(text)) return IntegerText::Malformed;
    std::int64_t magnitude = 0;
    for (char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kIntegerMax + 1) return IntegerText::OutOfRange;
    }
    bool fits = is_negative ? -magnitude >= kIntegerMin : magnitude <= kIntegerMax;
    return fits ? IntegerText::InRange : IntegerText::OutOfRange;
}

std::string integer_range_fault(std::string_view value) {
    return fmt::format("Value {} is outside the integer range {} to {}", value, kIntegerMin, kIntegerMax);
}

// The exact text of a JSON number as it is bound: integers as written,
// fractions in their shortest form.
std::string numeral_of(const Json& number) {
    return number.is_number_float() ? number_text(number.get<double>()) : number.dump();
}

// --- dates and times ----------------------------------------------------------

// The number that a text of digits only spells.
std::optional<unsigned> digits_value(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// "YYYY-MM-DD" naming a day of the Gregorian calendar in years 1 to 9999.
bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto year = digits_value(text.substr(0, 4));
    auto month = digits_value(text.substr(5, 2));
    auto day = digits_value(text.substr(8, 2));
    if (!year || !month || !day || *year == 0) return false;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                     std::chrono::day(*day)};
    return date.ok();
}

// "HH:MM:SS" with hours 0-23, minutes and seconds 0-59.
bool is_clock_time(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    auto hours = digits_value(text.substr(0, 2));
    auto minutes = digits_value(text.substr(3, 2));
    auto seconds = digits_value(text.substr(6, 2));
    return hours && minutes && seconds && *hours < 24 && *minutes < 60 && *seconds < 60;
}

// RFC 3339: date, "T" (or "t" or a space), time, an optional fraction of at
// most nine digits, then "Z" or an offset. Offsets stop at 15:59, the
// largest a timestamptz column takes, and the instant must fall within the
// years 1 to 9999 in UTC, so that the value the column gives back, written
// in UTC, is one this check takes again.
bool is_rfc3339(std::string_view text) {
    using namespace std::chrono;
    if (text.size() < 20 || !is_calendar_date(text.substr(0, 10))) return false;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
    if (!is_clock_time(text.substr(11, 8))) return false;
    auto rest = text.substr(19);
    if (rest.starts_with('.')) {
        auto digits = rest.substr(1, rest.find_first_not_of("0123456789", 1) - 1);
        if (digits.empty() || digits.size() > 9) return false;
        rest.remove_prefix(1 + digits.size());
    }
    seconds offset{0};
    if (rest != "Z" && rest != "z") {
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
        auto offset_hours = digits_value(rest.substr(1, 2));
        auto offset_minutes = digits_value(rest.substr(4, 2));
        if (!offset_hours || !offset_minutes || *offset_hours > 15 || *offset_minutes > 59) return false;
        offset = hours(*offset_hours) + minutes(*offset_minutes);
        if (rest[0] == '-') offset = -offset;
    }
    auto field = [&](std::size_t position, std::size_t length) {
        return static_cast<int>(*digits_value(text.substr(position, length)));
    };
    auto date = sys_days(year(field(0, 4)) / field(5, 2) / field(8, 2));
    auto utc = date + hours(field(11, 2)) + minutes(field(14, 2)) + seconds(field(17, 2)) - offset;
    return utc >= sys_days(year(1) / 1 / 1) && utc < sys_days(year(10000) / 1 / 1);
}

// --- kinds ------------------------------------------------------------------

// The fixed patterns of the kinds, compiled once for the process.
const RE2& email_pattern() {
    static const RE2 pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    return pattern;
}

const RE2& phone_pattern() {
    static const RE2 pattern(R"(^[\+\d\s\-\(\)\.]+$)");
    return pattern;
}

const RE2& color_pattern() {
    static const RE2 pattern(R"(^#[0-9A-Fa-f]{6}$)");
    return pattern;
}

void check_pattern(const std::string& pattern, const std::string& value, Faults& faults) {
    if (pattern.size() > kMaxPatternBytes) {
        faults.push_back(fmt::format("Validation pattern is too long ({} bytes, at most {})", pattern.size(),
                                     kMaxPatternBytes));
        return;
    }
    RE2::Options options;
    options.set_log_errors(false);
    RE2 compiled(pattern, options);
    if (!compiled.ok()) {
        faults.push_back(fmt::format("Invalid validation pattern: '{}'", pattern));
    } else if (!RE2::PartialMatch(value, compiled)) {
        faults.push_back(fmt::format("Value does not match pattern '{}'", pattern));
    }
}

// Lengths count UTF-8 bytes.
void check_text(const FieldValidation& rules, const std::string& value, Faults& faults) {
    if (rules.min_length && value.size() < *rules.min_length)
        faults.push_back(fmt::format("Length {} is below minimum of {}", value.size(), *rules.min_length));
    if (rules.max_length && value.size() > *rules.max_length)
        faults.push_back(fmt::format("Length {} exceeds maximum of {}", value.size(), *rules.max_length));
    if (rules.pattern) check_pattern(*rules.pattern, value, faults);
}

void check_decimal_places(std::optional<std::uint32_t> places, double value, Faults& faults) {
    if (!places) return;
    auto text = number_text(value);
    auto point = text.find('.');
    if (point != std::string::npos && text.size() - point - 1 > *places)
        faults.push_back(fmt::format("Value {} has more than {} decimal place(s)", text, *places));
}

void check_number(const FieldValidation& rules, double value, Faults& faults) {
    if (rules.min && value < *rules.min)
        faults.push_back(
            fmt::format("Value {} is less than minimum {}", number_text(value), number_text(*rules.min)));
    if (rules.max && value > *rules.max)
        faults.push_back(
            fmt::format("Value {} exceeds maximum {}", number_text(value), number_text(*rules.max)));
    check_decimal_places(rules.decimal_places, value, faults);
    if (rules.step && *rules.step > 0) {
        double quotient = value / *rules.step;
        double off = std::abs(quotient - std::trunc(quotient));
        if (off > 1e-9 && 1 - off > 1e-9)
            faults.push_back(fmt::format("Value {} is not a multiple of {}", number_text(value),
                                         number_text(*rules.step)));
    }
}

void check_integer(const FieldValidation& rules, const Json& value, Faults& faults) {
    if (value.is_string()) {
        switch (read_integer_text(value.get_ref<const std::string&>())) {
            case IntegerText::Malformed:
                faults.emplace_back(kNotAnInteger);
                break;
            case IntegerText::OutOfRange:
                faults.push_back(integer_range_fault(value.get_ref<const std::string&>()));
                break;
            case IntegerText::InRange:
                break;
        }
        return;
    }
    if (!value.is_number()) {
        faults.emplace_back(kNotAnInteger);
        return;
    }
    double number = value.get<double>();
    if (has_fraction(number)) faults.emplace_back("Value must be a whole number");
    if (number < static_cast<double>(kIntegerMin) || number > static_cast<double>(kIntegerMax))
        faults.push_back(integer_range_fault(number_text(number)));
    check_number(rules, number, faults);
}

// number and percentage: DOUBLE PRECISION, which also takes numerals given
// as text.
bool check_double_text(const Json& value, Faults& faults) {
    if (value.is_number()) return true;
    if (!value.is_string() || !is_plain_numeral(value.get_ref<const std::string&>()) ||
        !fits_double(value.get_ref<const std::string&>()))
        faults.emplace_back(kNotANumber);
    return false;
}

void check_percentage(const FieldValidation& rules, const Json& value, Faults& faults) {
    if (!check_double_text(value, faults)) return;
    double number = value.get<double>();
    double low = rules.min.value_or(0), high = rules.max.value_or(100);
    if (number < low)
        faults.push_back(
            fmt::format("Value {} is less than minimum {}", number_text(number), number_text(low)));
    if (number > high)
        faults.push_back(fmt::format("Value {} exceeds maximum {}", number_text(number), number_text(high)));
    check_decimal_places(rules.decimal_places, number, faults);
}

// decimal and currency: NUMERIC(precision, scale).
void check_numeric(const FieldDefinition& field, const FieldValidation& rules, const Json& value,
                   Faults& faults) {
    std::string numeral;
    if (value.is_number()) {
        double number = value.get<double>();
        check_number(rules, number, faults);
        if (field.field_type == FieldType::Decimal && rules.scale) {
            auto text = number_text(number);
            auto point = text.find('.');
            if (point != std::string::npos && text.size() - point - 1 > *rules.scale)
                faults.push_back(
                    fmt::format("Value {} has more than {} decimal place(s)", text, *rules.scale));
        }
        numeral = numeral_of(value);
    } else if (value.is_string() && is_plain_numeral(value.get_ref<const std::string&>())) {
        numeral = value.get_ref<const std::string&>();
    } else {
        faults.emplace_back(kNotANumber);
        return;
    }
    auto column = numeric_column(rules);
    if (!fits_numeric(numeral, column))
        faults.push_back(fmt::format("Value {} does not fit {} digit(s) with {} decimal place(s)",
                                     value.is_number() ? number_text(value.get<double>()) : numeral,
                                     column.precision, column.scale));
}

void check_rating(const FieldValidation& rules, const Json& value, Faults& faults) {
    if (!value.is_number()) {
        faults.emplace_back("Rating must be a number");
        return;
    }
    double number = value.get<double>();
    auto maximum = std::min<std::int64_t>(rules.rating_max.value_or(5), kIntegerMax);
    if (number < 0 || number > static_cast<double>(maximum))
        faults.push_back(fmt::format("Rating must be between 0 and {}", maximum));
    if (has_fraction(number)) faults.emplace_back("Rating must be a whole number");
}

void check_dates(const FieldDefinition& field, const FieldValidation& rules, const Json& value,
                 Faults& faults) {
    bool is_date = field.field_type == FieldType::Date;
    if (!value.is_string()) {
        faults.emplace_back(is_date ? kDateFormat : kDatetimeFormat);
        return;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (is_date ? !is_calendar_date(text) : !is_rfc3339(text))
        faults.emplace_back(is_date ? kDateFormat : kDatetimeFormat);
    // Compared as texts, byte by byte, as the bounds are written.
    if (rules.min_date && text < *rules.min_date)
        faults.push_back(fmt::format("Date {} is before minimum {}", text, *rules.min_date));
    if (rules.max_date && text > *rules.max_date)
        faults.push_back(fmt::format("Date {} is after maximum {}", text, *rules.max_date));
}

void check_time(const Json& value, Faults& faults) {
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    bool is_form = text && (text->size() == 5 || text->size() == 8) && all_digits(text->substr(0, 2)) &&
                   (*text)[2] == ':' && all_digits(text->substr(3, 2)) &&
                   (text->size() == 5 || ((*text)[5] == ':' && all_digits(text->substr(6, 2))));
    if (!is_form) {
        faults.emplace_back(kTimeFormat);
        return;
    }
    if (*digits_value(text->substr(0, 2)) > 23) faults.emplace_back("Hours must be 0-23");
    if (*digits_value(text->substr(3, 2)) > 59) faults.emplace_back("Minutes must be 0-59");
    if (text->size() == 8 && *digits_value(text->substr(6, 2)) > 59)
        faults.emplace_back("Seconds must be 0-59");
}

// "H:MM:SS" with hours uncapped up to what an INTERVAL holds: the notation
// the storage layer writes to and reads from the column.
void check_duration(const Json& value, Faults& faults) {
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    auto first = text ? text->find(':') : std::string::npos;
    bool is_form = first != std::string::npos && first > 0 && text->size() == first + 6 &&
                   all_digits(text->substr(0, first)) && all_digits(text->substr(first + 1, 2)) &&
                   (*text)[first + 3] == ':' && all_digits(text->substr(first + 4, 2));
    if (!is_form) {
        faults.emplace_back(kDurationFormat);
        return;
    }
    auto hours_text = std::string_view(*text).substr(0, first);
    hours_text.remove_prefix(std::min(hours_text.find_first_not_of('0'), hours_text.size()));
    std::uint64_t hours = 0;
    auto status = hours_text.empty()
                      ? std::errc()
                      : std::from_chars(hours_text.data(), hours_text.data() + hours_text.size(), hours).ec;
    if (status != std::errc() || hours > kMaxDurationHours)
        faults.push_back(fmt::format("Duration is too long (at most {} hours)", kMaxDurationHours));
    if (*digits_value(text->substr(first + 1, 2)) > 59) faults.emplace_back("Minutes must be 0-59");
    if (*digits_value(text->substr(first + 4, 2)) > 59) faults.emplace_back("Seconds must be 0-59");
}

std::string joined_options(const std::vector<std::string>& options) {
    return fmt::format("{}", fmt::join(options, ", "));
}

bool is_option(const std::vector<std::string>& options, const std::string& value) {
    return std::ranges::find(options, value) != options.end();
}

// A select whose column has a CHECK listing its options.
bool is_closed_select(const FieldDefinition& field) {
    return field.field_type == FieldType::Select && !field.allow_new_options.value_or(false) &&
           field.options && !field.options->empty();
}

void check_select(const FieldDefinition& field, const Json& value, Faults& faults) {
    if (!is_closed_select(field)) return;
    if (value.is_string() && is_option(*field.options, value.get_ref<const std::string&>())) return;
    auto shown = value.is_string() ? value.get<std::string>() : value.dump();
    faults.push_back(
        fmt::format("Invalid option: '{}'. Allowed values: [{}]", shown, joined_options(*field.options)));
}

void check_multi_select(const FieldDefinition& field, const Json& value, Faults& faults) {
    if (value.is_string()) return;
    if (!value.is_array()) {
        faults.emplace_back("Value must be an array of strings");
        return;
    }
    // A native TEXT[] column has no form for other elements: they would be
    // stored as empty texts.
    for (const auto& element : value) {
        if (!element.is_string()) {
            faults.emplace_back("Multi-select values must be strings");
        } else if (field.options && !is_option(*field.options, element.get_ref<const std::string&>())) {
            faults.push_back(fmt::format("Invalid option: '{}'. Allowed values: [{}]",
                                         element.get_ref<const std::string&>(),
                                         joined_options(*field.options)));
        }
    }
}

void check_tags(const Json& value, Faults& faults) {
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const Json& element) { return element.is_string(); }))
        faults.emplace_back(kTagsMessage);
}

void check_geo_point(const Json& value, Faults& faults) {
    if (!value.is_object()) {
        faults.emplace_back("GeoPoint must be an object with lat and lng");
        return;
    }
    auto lat = value.find("lat");
    if (lat == value.end() || !lat->is_number()) {
        faults.emplace_back("GeoPoint must have a numeric 'lat' field");
    } else if (std::abs(lat->get<double>()) > 90) {
        faults.emplace_back("Latitude must be between -90 and 90");
    }
    auto lng = value.find("lng");
    if (lng == value.end() || !lng->is_number()) {
        faults.emplace_back("GeoPoint must have a numeric 'lng' field");
    } else if (std::abs(lng->get<double>()) > 180) {
        faults.emplace_back("Longitude must be between -180 and 180");
    }
}

// GeoJSON geometries as the geometry column takes them: two-dimensional
// [longitude, latitude] positions (the column refuses a third ordinate).
bool is_position(const Json& position) {
    return position.is_array() && position.size() == 2 && position[0].is_number() &&
           position[1].is_number() && std::abs(position[0].get<double>()) <= 180 &&
           std::abs(position[1].get<double>()) <= 90;
}

bool is_line(const Json& coordinates) {
    return coordinates.is_array() && coordinates.size() >= 2 &&
           std::all_of(coordinates.begin(), coordinates.end(), is_position);
}

bool is_closed_ring(const Json& coordinates) {
    return coordinates.is_array() && coordinates.size() >= 4 &&
           std::all_of(coordinates.begin(), coordinates.end(), is_position) &&
           coordinates.front() == coordinates.back();
}

bool is_polygon(const Json& coordinates) {
    return coordinates.is_array() && !coordinates.empty() &&
           std::all_of(coordinates.begin(), coordinates.end(), is_closed_ring);
}

template <class Part>
bool is_collection_of(const Json& coordinates, Part part) {
    return coordinates.is_array() && !coordinates.empty() &&
           std::all_of(coordinates.begin(), coordinates.end(), part);
}

bool is_geometry(const Json& value, std::string_view single, std::string_view multi,
                 bool (*part)(const Json&)) {
    if (!value.is_object()) return false;
    auto type = value.find("type");
    auto coordinates = value.find("coordinates");
    if (type == value.end() || !type->is_string() || coordinates == value.end()) return false;
    if (*type == single) return part(*coordinates);
    if (*type == multi) return is_collection_of(*coordinates, part);
    return false;
}

void check_geo_line(const Json& value, Faults& faults) {
    if (!is_geometry(value, "LineString", "MultiLineString", is_line))
        faults.emplace_back(
            "GeoLine must be a GeoJSON LineString or MultiLineString of [longitude, latitude] positions");
}

void check_geo_polygon(const Json& value, Faults& faults) {
    if (!is_geometry(value, "Polygon", "MultiPolygon", is_polygon))
        faults.emplace_back(
            "GeoPolygon must be a GeoJSON Polygon or MultiPolygon of closed rings of [longitude, latitude] "
            "positions");
}

void check_range(const FieldValidation& rules, const Json& value, Faults& faults) {
    if (!value.is_object()) {
        faults.emplace_back("Range must be an object with min and max");
        return;
    }
    auto min = value.find("min");
    auto max = value.find("max");
    bool has_min = min != value.end() && min->is_number();
    bool has_max = max != value.end() && max->is_number();
    if (!has_min) faults.emplace_back("Range must have a numeric 'min' field");
    if (!has_max) faults.emplace_back("Range must have a numeric 'max' field");
    if (!has_min || !has_max) return;
    double low = min->get<double>(), high = max->get<double>();
    if (low > high) faults.emplace_back("Range min must be less than or equal to max");
    if (rules.min && *rules.min > low)
        faults.push_back(
            fmt::format("Range min {} is below the floor {}", number_text(low), number_text(*rules.min)));
    if (rules.max && high > *rules.max)
        faults.push_back(
            fmt::format("Range max {} exceeds the ceiling {}", number_text(high), number_text(*rules.max)));
}

void check_rrule(const std::string& value, Faults& faults) {
    static constexpr std::string_view kFrequencies[] = {"FREQ=DAILY", "FREQ=WEEKLY", "FREQ=MONTHLY",
                                                        "FREQ=YEARLY"};
    static constexpr std::string_view kKeys[] = {"FREQ",     "INTERVAL",   "COUNT",     "UNTIL",    "BYDAY",
                                                 "BYMONTH",  "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYHOUR",
                                                 "BYMINUTE", "BYSECOND",   "BYSETPOS",  "WKST"};
    if (std::ranges::none_of(kFrequencies,
                             [&](std::string_view frequency) { return value.contains(frequency); }))
        faults.emplace_back("RRULE must contain a valid FREQ (DAILY, WEEKLY, MONTHLY, or YEARLY)");
    std::string_view rest = value;
    while (true) {
        auto end = rest.find(';');
        auto piece = rest.substr(0, end);
        auto key = piece.substr(0, piece.find('='));
        if (std::ranges::find(kKeys, key) == std::end(kKeys))
            faults.push_back(fmt::format("Unknown RRULE component: '{}'", key));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

void check_value(const FieldDefinition& field, const FieldValidation& rules, const Json& value,
                 Faults& faults) {
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    switch (field.field_type) {
        case FieldType::Text:
        case FieldType::RichText:
        case FieldType::Code:
            if (text) check_text(rules, *text, faults);
            break;
        case FieldType::Email:
            if (!text) break;
            if (!RE2::FullMatch(*text, email_pattern())) faults.emplace_back("Invalid email address");
            check_text(rules, *text, faults);
            break;
        case FieldType::Url:
        case FieldType::ImageUrl:
        case FieldType::FileUrl:
            if (!text) break;
            if (!text->starts_with("http://") && !text->starts_with("https://"))
                faults.emplace_back("URL must start with http:// or https://");
            check_text(rules, *text, faults);
            break;
        case FieldType::Phone:
            if (!text) break;
            if (!text->empty() && !RE2::FullMatch(*text, phone_pattern()))
                faults.emplace_back("Invalid phone number format");
            check_text(rules, *text, faults);
            break;
        case FieldType::Number:
            if (check_double_text(value, faults)) check_number(rules, value.get<double>(), faults);
            break;
        case FieldType::Integer:
            check_integer(rules, value, faults);
            break;
        case FieldType::Decimal:
        case FieldType::Currency:
            check_numeric(field, rules, value, faults);
            break;
        case FieldType::Percentage:
            check_percentage(rules, value, faults);
            break;
        case FieldType::Rating:
            check_rating(rules, value, faults);
            break;
        case FieldType::Boolean:
            if (!value.is_boolean() && !(text && (*text == "true" || *text == "false")))
                faults.emplace_back("Value must be true or false");
            break;
        case FieldType::Date:
        case FieldType::Datetime:
            check_dates(field, rules, value, faults);
            break;
        case FieldType::Time:
            check_time(value, faults);
            break;
        case FieldType::Duration:
            check_duration(value, faults);
            break;
        case FieldType::Color:
            if (text && !RE2::FullMatch(*text, color_pattern()))
                faults.emplace_back("Color must be a hex code like #FF0000");
            break;
        case FieldType::Json:
            if (text && !Json::accept(*text)) faults.emplace_back("Value is not valid JSON");
            break;
        case FieldType::Select:
            check_select(field, value, faults);
            break;
        case FieldType::MultiSelect:
            check_multi_select(field, value, faults);
            break;
        case FieldType::Tags:
            check_tags(value, faults);
            break;
        case FieldType::GeoPoint:
            check_geo_point(value, faults);
            break;
        case FieldType::GeoLine:
            check_geo_line(value, faults);
            break;
        case FieldType::GeoPolygon:
            check_geo_polygon(value, faults);
            break;
        case FieldType::Range:
            check_range(rules, value, faults);
            break;
        case FieldType::Rrule:
            if (text) check_rrule(*text, faults);
            break;
        case FieldType::Uid:
        case FieldType::AutoIncrement:
        case FieldType::FileReference:
            break;
    }
}

// Fields whose values the system fills, or the reference lookup resolves.
bool is_checked(const FieldDefinition& field) {
    return !field.auto_id.value_or(false) && field.field_type != FieldType::Uid &&
           field.field_type != FieldType::AutoIncrement && !is_reference_field(field) &&
           !is_default_column(field);
}

// --- database refusals ----------------------------------------------------------

// The column part of a constraint name that begins with a native table's
// name ("et_1b4e28ba_status_check" gives "status_check"), and that table.
std::optional<std::pair<NativeTable, std::string_view>> split_table_prefix(std::string_view name) {
    for (std::size_t hex_digits : {8, 32}) {
        auto length = 3 + hex_digits;
        if (name.size() <= length + 1 || name[length] != '_') continue;
        if (auto table = NativeTable::from_stored(name.substr(0, length)))
            return std::pair{*table, name.substr(length + 1)};
    }
    return std::nullopt;
}

// The column that an unnamed CHECK of a column belongs to: PostgreSQL names
// it "<table>_<column>_check" (a digit after it for a repeat), cutting the
// column short when the whole would pass 63 bytes.
const FieldDefinition* field_of_check(std::string_view constraint, const FieldDefinitions& fields) {
    auto split = split_table_prefix(constraint);
    if (!split) return nullptr;
    auto stem = split->second;
    while (!stem.empty() && is_digit(stem.back())) stem.remove_suffix(1);
    if (!stem.ends_with("_check")) return nullptr;
    stem.remove_suffix(6);
    const FieldDefinition* cut_short = nullptr;
    for (const auto& field : fields) {
        if (is_default_column(field)) continue;
        auto column = ddl_builder::sanitize_column_name(field.name);
        if (column == stem) return &field;
        if (constraint.size() >= ddl_builder::kMaxIdentifierBytes - 1 && !stem.empty() &&
            column.starts_with(stem))
            cut_short = &field;
    }
    return cut_short;
}

const FieldDefinition* field_of_foreign_key(std::string_view constraint, const FieldDefinitions& fields) {
    if (!constraint.starts_with("fk_")) return nullptr;
    auto split = split_table_prefix(constraint.substr(3));
    if (!split) return nullptr;
    for (const auto& field : fields) {
        if (is_default_column(field) || !is_reference_field(field)) continue;
        if (ddl_builder::foreign_key_name(split->first, ddl_builder::sanitize_column_name(field.name)) ==
            constraint)
            return &field;
    }
    return nullptr;
}

std::string check_fault(const FieldDefinition& field) {
    if (is_closed_select(field))
        return fmt::format("Value is not one of the allowed options: [{}]", joined_options(*field.options));
    switch (field.field_type) {
        case FieldType::Rating: {
            auto maximum =
                field.validation && field.validation->rating_max ? *field.validation->rating_max : 5;
            return fmt::format("Rating must be between 0 and {}", maximum);
        }
        case FieldType::GeoPoint:
        case FieldType::GeoLine:
        case FieldType::GeoPolygon:
            return "Geometry is not of the field's kind";
        default:
            return "Value is not allowed by the field's constraint";
    }
}

// The required fields that a write leaves empty: those it sets to null, or,
// when it sets none to null, those it leaves out.
std::vector<std::string> empty_required_fields(const FieldDefinitions& fields, const Json& data) {
    std::vector<std::string> nulled, absent;
    if (!data.is_object()) return {};
    for (const auto& field : fields) {
        bool has_not_null_column = field.required && !field.auto_id.value_or(false) &&
                                   field.field_type != FieldType::Uid &&
                                   field.field_type != FieldType::AutoIncrement && !is_default_column(field);
        if (!has_not_null_column) continue;
        auto value = data.find(field.name);
        if (value == data.end()) {
            absent.push_back(field.name);
        } else if (value->is_null()) {
            nulled.push_back(field.name);
        }
    }
    return nulled.empty() ? absent : nulled;
}

AppError validation_failure(const std::vector<std::string>& entries) {
    return AppError::bad_request(fmt::format("Validation failed: {}", fmt::join(entries, "; ")));
}

}  // namespace

Result<void> validate_row_data(const FieldDefinitions& field_defs, const Json& data) {
    if (!data.is_object()) return {};
    TRY(stored_text::refuse_nul_json(data));
    static const FieldValidation kNoRules;
    std::vector<std::string> entries;
    for (const auto& field : field_defs) {
        if (!is_checked(field)) continue;
        auto value = data.find(field.name);
        if (value == data.end() || value->is_null()) continue;
        Faults faults;
        check_value(field, field.validation ? *field.validation : kNoRules, *value, faults);
        for (const auto& fault : faults) entries.push_back(fmt::format("{}: {}", field.name, fault));
    }
    if (entries.empty()) return {};
    return std::unexpected(validation_failure(entries));
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    return fmt::format("{}…", text::truncate_utf8(text, max));
}

std::expected<Uuid, std::string> reference_match_outcome(const FieldDefinition& field_def,
                                                         std::string_view value, std::string_view type_name,
                                                         std::span<const Uuid> matches) {
    if (matches.size() == 1) return matches.front();
    auto preview = truncate_with_ellipsis(value, kReferencePreviewBytes);
    if (matches.empty())
        return std::unexpected(
            fmt::format("'{}': no row in '{}' matches '{}'", field_def.name, type_name, preview));
    return std::unexpected(fmt::format("'{}': multiple rows in '{}' match '{}'. Provide the UUID directly.",
                                       field_def.name, type_name, preview));
}

Json detach_reference(Json& data, const FieldDefinitions& field_defs) {
    Json detached = Json::object();
    if (!data.is_object()) return detached;
    for (const auto& field : field_defs) {
        if (!is_reference_field(field)) continue;
        auto value = data.find(field.name);
        if (value == data.end() || !value->is_object()) continue;
        auto marker = value->find("_detached_ref");
        if (marker == value->end()) continue;
        detached[field.name] = *marker;
        *value = nullptr;
    }
    return detached;
}

AppError row_write_error(const AppError& error, const FieldDefinitions& field_defs, const Json& data) {
    const auto* db_error = error.db_error();
    if (!db_error || !(db_error->sqlstate.starts_with("22") || db_error->sqlstate.starts_with("23")))
        return error;
    const auto& sqlstate = db_error->sqlstate;
    const auto& constraint = db_error->constraint;
    if (sqlstate == "23514" && constraint) {
        if (const auto* field = field_of_check(*constraint, field_defs))
            return validation_failure({fmt::format("{}: {}", field->name, check_fault(*field))});
    }
    if (sqlstate == "23503" && constraint) {
        if (const auto* field = field_of_foreign_key(*constraint, field_defs))
            return validation_failure({fmt::format("{}: Referenced row does not exist", field->name)});
    }
    if (sqlstate == "23502") {
        std::vector<std::string> entries;
        for (const auto& name : empty_required_fields(field_defs, data))
            entries.push_back(fmt::format("{}: Value is required", name));
        if (!entries.empty()) return validation_failure(entries);
    }
    return validation_failure({db_error->message});
}

}  // namespace orvel_backend::services::entity_row_service
