#include "tools/entities/field_value_coercion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/uuid.hpp"

namespace orvel_backend::entity_tools {
namespace {

using models::FieldDefinition;
using models::FieldType;
using Json = nlohmann::json;

constexpr std::size_t kSnippetBytes = 30;
constexpr std::size_t kClipBytes = 50;
constexpr std::uint32_t kDefaultRatingMax = 5;

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string clipped(const std::string& text) {
    return std::string(utf8_prefix(text, kClipBytes));
}

// Plain decimal notation: whole values without a fraction, never an exponent.
std::string number_text(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
        return fmt::format("{}", static_cast<std::int64_t>(value));
    auto text = fmt::format("{}", value);
    if (text.find_first_of("eE") == std::string::npos) return text;
    text = fmt::format("{:.17f}", value);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A whole-text decimal floating-point number; the words for infinity and
// not-a-number are accepted, hexadecimal forms and surrounding space are not.
std::optional<double> parse_double(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// A base-10 signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> parse_int64(std::string_view text) {
    auto digits = text;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (!all_digits(digits)) return std::nullopt;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t saturate(double value) {
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The integer a value stands for: an integer text, a JSON integer, or a
// floating-point number without fraction (saturating at the 64-bit bounds).
std::optional<std::int64_t> as_integer(const Json& value) {
    if (value.is_string()) return parse_int64(value.get_ref<const std::string&>());
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::isfinite(number) && number == std::trunc(number)) return saturate(number);
    }
    return std::nullopt;
}

// Exactly `width` digits at `text[at]`, as a number.
std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) return std::nullopt;
    auto part = text.substr(at, width);
    if (!all_digits(part)) return std::nullopt;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    return value;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool is_calendar_date(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    int last = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    return day <= last;
}

// "YYYY-MM-DD" at the start of the text; the number of bytes it takes.
std::optional<std::size_t> date_prefix(std::string_view text) {
    auto year = fixed_digits(text, 0, 4);
    auto month = fixed_digits(text, 5, 2);
    auto day = fixed_digits(text, 8, 2);
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (!is_calendar_date(*year, *month, *day)) return std::nullopt;
    return 10;
}

bool is_date(std::string_view text) {
    auto length = date_prefix(text);
    return length && *length == text.size();
}

// "HH:MM:SS" (seconds optional when `seconds_optional`) at `at`; the end.
std::optional<std::size_t> time_part(std::string_view text, std::size_t at, bool seconds_optional) {
    auto hour = fixed_digits(text, at, 2);
    auto minute = fixed_digits(text, at + 3, 2);
    if (!hour || !minute || text[at + 2] != ':' || *hour > 23 || *minute > 59) return std::nullopt;
    std::size_t end = at + 5;
    if (end < text.size() && text[end] == ':') {
        auto second = fixed_digits(text, end + 1, 2);
        if (!second || *second > 60) return std::nullopt;
        return end + 3;
    }
    if (!seconds_optional) return std::nullopt;
    return end;
}

bool is_time(std::string_view text) {
    auto end = time_part(text, 0, true);
    return end && *end == text.size();
}

// An RFC 3339 date-time with offset, or a date and a time without offset
// joined by "T" or a space.
bool is_datetime(std::string_view text) {
    auto date = date_prefix(text);
    if (!date || text.size() <= 11) return false;
    char separator = text[10];
    if (separator != 'T' && separator != 't' && separator != ' ') return false;
    auto end = time_part(text, 11, false);
    if (!end) return false;
    if (*end == text.size()) return separator != 't';
    auto rest = text.substr(*end);
    if (rest.starts_with('.')) {
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 1) return false;
        rest.remove_prefix(digits);
    }
    if (rest == "Z" || rest == "z") return true;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return false;
    auto hours = fixed_digits(rest, 1, 2);
    auto minutes = fixed_digits(rest, 4, 2);
    return hours && minutes && *hours <= 23 && *minutes <= 59;
}

std::optional<std::uint64_t> unsigned_part(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_duration(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 3) return false;
    auto days = unsigned_part(parts[0]);
    auto hours = unsigned_part(parts[1]);
    auto minutes = unsigned_part(parts[2]);
    return days && hours && minutes && *days <= std::numeric_limits<std::uint32_t>::max() && *hours <= 23 &&
           *minutes <= 59;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += separator;
        out += item;
        first = false;
    }
    return out;
}

std::string quoted_list(std::span<const std::string_view> names) {
    std::string out = "[";
    for (auto name : names) {
        if (out.size() > 1) out += ", ";
        out += fmt::format("\"{}\"", name);
    }
    return out + "]";
}

// Collects the messages of one call; each begins with the quoted field name.
class Faults {
public:
    template <class... Args>
    void add(const std::string& field, fmt::format_string<Args...> format, Args&&... args) {
        lines_.push_back(fmt::format("'{}': ", field) + fmt::format(format, std::forward<Args>(args)...));
    }
    bool empty() const { return lines_.empty(); }
    std::string text() const { return "Data validation failed:\n" + joined(lines_, "\n"); }

private:
    std::vector<std::string> lines_;
};

void check_bounds(const FieldDefinition& field, const std::string& key, double value,
                  const std::string& shown, Faults& faults) {
    if (!field.validation) return;
    if (field.validation->min && value < *field.validation->min)
        faults.add(key, "{} is below minimum {}", shown, number_text(*field.validation->min));
    if (field.validation->max && value > *field.validation->max)
        faults.add(key, "{} exceeds maximum {}", shown, number_text(*field.validation->max));
}

void coerce_text(const FieldDefinition& field, const std::string& key, const Json& value, Faults& faults) {
    if (!value.is_string() || !field.validation) return;
    auto length = utf8_length(value.get_ref<const std::string&>());
    if (field.validation->min_length && length < *field.validation->min_length)
        faults.add(key, "text is shorter than minimum {} chars", *field.validation->min_length);
    if (field.validation->max_length && length > *field.validation->max_length)
        faults.add(key, "text exceeds maximum {} chars", *field.validation->max_length);
}

void coerce_number(const FieldDefinition& field, const std::string& key, Json& value, Faults& faults) {
    std::optional<double> number;
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = parse_double(value.get_ref<const std::string&>());
    if (!number) {
        faults.add(key, "expected number, got {} '{}'", json_kind_name(value), value_snippet(value));
        return;
    }
    if (!std::isfinite(*number)) {
        value = nullptr;
        return;
    }
    value = *number;
    check_bounds(field, key, *number, number_text(*number), faults);
}

void coerce_integer(const FieldDefinition& field, const std::string& key, Json& value, Faults& faults) {
    auto integer = as_integer(value);
    if (!integer) {
        faults.add(key, "expected integer, got {} '{}'", json_kind_name(value), value_snippet(value));
        return;
    }
    value = *integer;
    check_bounds(field, key, static_cast<double>(*integer), std::to_string(*integer), faults);
}

void coerce_rating(const FieldDefinition& field, const std::string& key, Json& value, Faults& faults) {
    auto integer = as_integer(value);
    if (!integer) {
        faults.add(key, "expected integer for rating, got {}", json_kind_name(value));
        return;
    }
    value = *integer;
    auto max =
        field.validation && field.validation->rating_max ? *field.validation->rating_max : kDefaultRatingMax;
    if (*integer < 0)
        faults.add(key, "rating {} is below 0", *integer);
    else if (*integer > static_cast<std::int64_t>(max))
        faults.add(key, "rating {} exceeds max {}", *integer, max);
}

void coerce_boolean(const std::string& key, Json& value, Faults& faults) {
    if (value.is_boolean()) return;
    if (value.is_string()) {
        std::string lower = value.get<std::string>();
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "true" || lower == "yes" || lower == "1") {
            value = true;
            return;
        }
        if (lower == "false" || lower == "no" || lower == "0") {
            value = false;
            return;
        }
    }
    faults.add(key, "{} '{}' is not a valid boolean. Allowed: [true, false]", json_kind_name(value),
               value_snippet(value));
}

void coerce_select(const FieldDefinition& field, const std::string& key, const Json& value, Faults& faults) {
    if (!field.options) return;
    if (field.allow_new_options.value_or(false)) return;
    auto options = joined(*field.options, ", ");
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (std::ranges::find(*field.options, text) == field.options->end())
            faults.add(key, "'{}' is not a valid option. Allowed: [{}]", text, options);
        return;
    }
    faults.add(key, "expected one of [{}], got {} '{}'", options, json_kind_name(value),
               value_snippet(value));
}

void coerce_list(const std::string& key, Json& value, Faults& faults) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        Json items = Json::array();
        std::size_t start = 0;
        while (true) {
            auto comma = text.find(',', start);
            auto piece =
                std::string_view(text).substr(start, comma == std::string::npos ? comma : comma - start);
            items.push_back(std::string(trim(piece)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        value = std::move(items);
        return;
    }
    if (value.is_array()) {
        Json items = Json::array();
        for (const auto& element : value)
            items.push_back(element.is_string() ? element : Json(element.dump()));
        value = std::move(items);
        return;
    }
    faults.add(key, "expected array of strings, got {}", json_kind_name(value));
}

bool is_number_member(const Json& object, const char* name, const char* fallback) {
    auto found = object.find(name);
    if (found == object.end()) found = object.find(fallback);
    return found != object.end() && found->is_number();
}

void coerce_geometry(FieldType kind, const std::string& key, const Json& value, Faults& faults) {
    static constexpr std::array<std::string_view, 2> kPoints = {"Point", "MultiPoint"};
    static constexpr std::array<std::string_view, 2> kLines = {"LineString", "MultiLineString"};
    static constexpr std::array<std::string_view, 2> kPolygons = {"Polygon", "MultiPolygon"};
    std::span<const std::string_view> allowed = kind == FieldType::GeoPoint  ? kPoints
                                                : kind == FieldType::GeoLine ? kLines
                                                                             : kPolygons;
    auto allowed_text = quoted_list(allowed);
    if (!value.is_object()) {
        faults.add(key, "expects a GeoJSON geometry object (type ∈ {})", allowed_text);
        return;
    }
    auto type = value.find("type");
    if (type != value.end() && type->is_string()) {
        const auto& name = type->get_ref<const std::string&>();
        if (std::ranges::find(allowed, std::string_view(name)) == allowed.end())
            faults.add(key, "geometry type '{}' is not allowed here; expected one of {}", name, allowed_text);
        else if (!value.contains("coordinates"))
            faults.add(key, "GeoJSON geometry must carry a 'coordinates' array");
        return;
    }
    if (kind == FieldType::GeoPoint) {
        if (is_number_member(value, "lat", "latitude") && is_number_member(value, "lng", "longitude")) return;
        faults.add(
            key, "GeoPoint expects GeoJSON {{type:\"Point\",coordinates:[lng,lat]}} or legacy {{lat, lng}}");
        return;
    }
    faults.add(key, "expects GeoJSON {{type, coordinates}} where type ∈ {}", allowed_text);
}

void coerce_by_kind(const FieldDefinition& field, const std::string& key, Json& value, Faults& faults) {
    switch (field.field_type) {
        case FieldType::Text:
        case FieldType::RichText:
        case FieldType::Code:
        case FieldType::Email:
        case FieldType::Url:
        case FieldType::Phone:
        case FieldType::Color:
        case FieldType::ImageUrl:
        case FieldType::FileUrl:
        case FieldType::Rrule:
        case FieldType::FileReference:
            return coerce_text(field, key, value, faults);
        case FieldType::Number:
        case FieldType::Decimal:
        case FieldType::Currency:
        case FieldType::Percentage:
            return coerce_number(field, key, value, faults);
        case FieldType::Integer:
            return coerce_integer(field, key, value, faults);
        case FieldType::Rating:
            return coerce_rating(field, key, value, faults);
        case FieldType::AutoIncrement:
            if (auto integer = as_integer(value)) value = *integer;
            return;
        case FieldType::Boolean:
            return coerce_boolean(key, value, faults);
        case FieldType::Date:
            if (!value.is_string())
                faults.add(key, "expected date string in YYYY-MM-DD format, got {}", json_kind_name(value));
            else if (!is_date(value.get_ref<const std::string&>()))
                faults.add(key, "expected date in YYYY-MM-DD format, got '{}'",
                           clipped(value.get<std::string>()));
            return;
        case FieldType::Datetime:
            if (!value.is_string())
                faults.add(key, "expected datetime string, got {}", json_kind_name(value));
            else if (!is_datetime(value.get_ref<const std::string&>()))
                faults.add(
                    key,
                    "expected datetime in ISO 8601 / RFC3339 format (e.g. '2026-04-03T14:30:00Z'), got '{}'",
                    clipped(value.get<std::string>()));
            return;
        case FieldType::Time:
            if (!value.is_string())
                faults.add(key, "expected time string, got {}", json_kind_name(value));
            else if (!is_time(value.get_ref<const std::string&>()))
                faults.add(key, "expected time in HH:MM or HH:MM:SS format, got '{}'",
                           clipped(value.get<std::string>()));
            return;
        case FieldType::Duration:
            if (!value.is_string())
                faults.add(key, "expected duration string in DD:HH:MM format, got {}", json_kind_name(value));
            else if (!is_duration(value.get_ref<const std::string&>()))
                faults.add(
                    key,
                    "expected duration in DD:HH:MM format (days:hours:minutes, hours 0-23, minutes 0-59), "
                    "got '{}'",
                    clipped(value.get<std::string>()));
            return;
        case FieldType::Select:
            return coerce_select(field, key, value, faults);
        case FieldType::MultiSelect:
        case FieldType::Tags:
            return coerce_list(key, value, faults);
        case FieldType::Uid:
            if (value.is_string() && !Uuid::parse(value.get_ref<const std::string&>()))
                faults.add(key, "expected UUID, got '{}'", value.get<std::string>());
            return;
        case FieldType::Range:
            if (value.is_string()) return;
            if (value.is_object() && value.contains("min") && value.contains("max") &&
                value["min"].is_number() && value["max"].is_number())
                return;
            faults.add(key, "Range expects {{\"min\": number, \"max\": number}}");
            return;
        case FieldType::GeoPoint:
        case FieldType::GeoLine:
        case FieldType::GeoPolygon:
            return coerce_geometry(field.field_type, key, value, faults);
        case FieldType::Json:
            return;
    }
}

}  // namespace

std::string_view json_kind_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
        case Json::value_t::binary:
            return "array";
        case Json::value_t::object:
            return "object";
    }
    return "null";
}

std::string value_snippet(const Json& value) {
    auto text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.size() <= kSnippetBytes) return text;
    return std::string(utf8_prefix(text, kSnippetBytes)) + "...";
}

std::expected<Json, std::string> coerce_field_values(const FieldDefinitions& fields, const Json& data) {
    if (!data.is_object()) return std::unexpected(std::string("Data must be a JSON object"));
    Json result = data;
    Faults faults;
    for (auto& [key, value] : result.items()) {
        auto field = std::ranges::find(fields, key, &FieldDefinition::name);
        if (field == fields.end() || value.is_null()) continue;
        if (field->reference_entity_type_id) {
            if (!value.is_string())
                faults.add(key, "reference field expects a string (UUID or row name), got {}",
                           json_kind_name(value));
            continue;
        }
        coerce_by_kind(*field, key, value, faults);
    }
    if (!faults.empty()) return std::unexpected(faults.text());
    return result;
}

Result<void> validate_required_fields(const FieldDefinitions& fields, const Json& data) {
    if (!data.is_object()) return {};
    std::vector<std::string> missing;
    for (const auto& field : fields) {
        if (field.auto_id.value_or(false) || field.field_type == FieldType::Uid ||
            field.field_type == FieldType::AutoIncrement || field.reference_entity_type_id ||
            field.default_column.value_or(false) || !field.required)
            continue;
        auto found = data.find(field.name);
        if (found == data.end() || found->is_null()) missing.push_back(field.name);
    }
    if (missing.empty()) return {};
    return std::unexpected(AppError::bad_request("Missing required field(s): " + joined(missing, ", ")));
}

}  // namespace orvel_backend::entity_tools
