#include "core/record.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/record_codec.hpp"
#include "core/text.hpp"

namespace orvel_backend::record {
namespace {

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 128;

struct Position {
    std::size_t line;
    std::size_t column;
};

// Line and column after `consumed` bytes: lines count from 1, the column is
// the number of bytes consumed on the current line.
Position position_after(std::string_view text, std::size_t consumed) {
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < consumed; ++index) {
        if (text[index] == '\n') {
            ++line;
            line_start = index + 1;
        }
    }
    return {line, consumed - line_start};
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool parse(Node& root) {
        if (!parse_value(root, 0)) return false;
        skip_white_space();
        if (offset_ < text_.size()) return fail_here("trailing characters");
        return true;
    }

    ReadError error() const { return error_; }

private:
    bool at_end() const { return offset_ >= text_.size(); }
    char peek() const { return text_[offset_]; }

    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++offset_;
    }

    // A failure at the current byte (or at the end of the text).
    bool fail_here(std::string reason) {
        return fail_after(at_end() ? text_.size() : offset_ + 1, std::move(reason));
    }
    bool fail_after(std::size_t consumed, std::string reason) {
        auto [line, column] = position_after(text_, consumed);
        error_ = ReadError{
            .is_syntax = true, .path = {}, .reason = std::move(reason), .line = line, .column = column};
        return false;
    }

    bool parse_value(Node& node, int depth) {
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing a value");
        bool is_read = false;
        switch (peek()) {
            case 'n':
                is_read = parse_literal("null", node, Node::Kind::Null, false);
                break;
            case 't':
                is_read = parse_literal("true", node, Node::Kind::Bool, true);
                break;
            case 'f':
                is_read = parse_literal("false", node, Node::Kind::Bool, false);
                break;
            case '"':
                node.kind = Node::Kind::String;
                is_read = parse_string(node.text);
                break;
            case '[':
                is_read = parse_array(node, depth + 1);
                break;
            case '{':
                is_read = parse_object(node, depth + 1);
                break;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    is_read = parse_number(node);
                } else {
                    return fail_here("expected value");
                }
        }
        node.end = offset_;
        return is_read;
    }

    bool parse_literal(std::string_view word, Node& node, Node::Kind kind, bool value) {
        for (char expected : word) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (peek() != expected) return fail_here("expected ident");
            ++offset_;
        }
        node.kind = kind;
        node.boolean = value;
        return true;
    }

    bool parse_number(Node& node) {
        std::size_t start = offset_;
        bool is_negative = peek() == '-';
        if (is_negative) ++offset_;
        auto digits = [&] {
            std::size_t first = offset_;
            while (!at_end() && peek() >= '0' && peek() <= '9') ++offset_;
            return offset_ - first;
        };
        if (at_end()) return fail_here("EOF while parsing a value");
        if (peek() == '0') {
            ++offset_;
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
        } else if (digits() == 0) {
            return fail_here("invalid number");
        }
        bool is_integer = true;
        if (!at_end() && peek() == '.') {
            ++offset_;
            is_integer = false;
            if (digits() == 0) return fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++offset_;
            is_integer = false;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++offset_;
            if (digits() == 0) return fail_here(at_end() ? "EOF while parsing a value" : "invalid number");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + offset_;
        if (is_integer) {
            if (is_negative) {
                if (std::from_chars(first, last, node.integer).ec == std::errc{}) {
                    node.kind = Node::Kind::Integer;
                    return true;
                }
            } else if (std::from_chars(first, last, node.unsigned_integer).ec == std::errc{}) {
                node.kind = Node::Kind::Unsigned;
                return true;
            }
        }
        // A fraction, an exponent, or an integer beyond 64 bits.
        auto [end, ec] = std::from_chars(first, last, node.number);
        if (ec != std::errc{} || end != last || !std::isfinite(node.number))
            return fail_after(offset_, "number out of range");
        node.kind = Node::Kind::Float;
        return true;
    }

    bool parse_hex4(std::uint32_t& value) {
        value = 0;
        for (int count = 0; count < 4; ++count) {
            if (at_end()) return fail_here("EOF while parsing a string");
            char digit = peek();
            std::uint32_t nibble = 0;
            if (digit >= '0' && digit <= '9') {
                nibble = digit - '0';
            } else if (digit >= 'a' && digit <= 'f') {
                nibble = digit - 'a' + 10;
            } else if (digit >= 'A' && digit <= 'F') {
                nibble = digit - 'A' + 10;
            } else {
                return fail_here("invalid escape");
            }
            value = value * 16 + nibble;
            ++offset_;
        }
        return true;
    }

    bool parse_escape(std::string& out) {
        if (at_end()) return fail_here("EOF while parsing a string");
        char escape = peek();
        ++offset_;
        switch (escape) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                --offset_;
                return fail_here("invalid escape");
        }
        std::uint32_t unit = 0;
        if (!parse_hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return fail_after(offset_, "lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(offset_, 2) != "\\u") return fail_after(offset_, "unexpected end of hex escape");
            offset_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail_after(offset_, "lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, unit);
        return true;
    }

    bool parse_string(std::string& out) {
        ++offset_;  // the opening quote
        out.clear();
        while (true) {
            std::size_t run_start = offset_;
            while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20)
                ++offset_;
            std::string_view run = text_.substr(run_start, offset_ - run_start);
            if (!text::is_valid_utf8(run)) return fail_after(offset_, "invalid unicode code point");
            out += run;
            if (at_end()) return fail_here("EOF while parsing a string");
            char stop = peek();
            if (stop == '"') {
                ++offset_;
                return true;
            }
            if (stop != '\\')
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            ++offset_;
            if (!parse_escape(out)) return false;
        }
    }

    bool parse_array(Node& node, int depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        node.kind = Node::Kind::Array;
        ++offset_;
        skip_white_space();
        if (!at_end() && peek() == ']') {
            ++offset_;
            return true;
        }
        while (true) {
            if (!parse_value(node.elements.emplace_back(), depth)) return false;
            skip_white_space();
            if (at_end()) return fail_here("EOF while parsing a list");
            if (peek() == ']') {
                ++offset_;
                return true;
            }
            if (peek() != ',') return fail_here("expected `,` or `]`");
            ++offset_;
            skip_white_space();
            if (!at_end() && peek() == ']') return fail_here("trailing comma");
        }
    }

    bool parse_object(Node& node, int depth) {
        if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
        node.kind = Node::Kind::Object;
        ++offset_;
        skip_white_space();
        if (!at_end() && peek() == '}') {
            ++offset_;
            return true;
        }
        while (true) {
            skip_white_space();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            auto& member = node.members.emplace_back();
            if (!parse_string(member.key)) return false;
            member.key_end = offset_;
            skip_white_space();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            ++offset_;
            if (!parse_value(member.value, depth)) return false;
            skip_white_space();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() == '}') {
                ++offset_;
                return true;
            }
            if (peek() != ',') return fail_here("expected `,` or `}`");
            ++offset_;
            skip_white_space();
            if (!at_end() && peek() == '}') return fail_here("trailing comma");
        }
    }

    std::string_view text_;
    std::size_t offset_ = 0;
    ReadError error_;
};

std::string format_float(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string ReadError::without_path() const {
    return fmt::format("{} at line {} column {}", reason, line, column);
}

std::string ReadError::message() const {
    if (path.empty()) return without_path();
    return fmt::format("{}: {}", path, without_path());
}

bool read_document(std::string_view text, ReadFn read, void* out, ReadError& error) {
    Node root;
    Parser parser(text);
    if (!parser.parse(root)) {
        error = parser.error();
        return false;
    }
    Cursor cursor(text);
    if (!read(root, cursor, out)) {
        error = cursor.take_error();
        return false;
    }
    return true;
}

std::string write_document(WriteFn write, const void* value) {
    Writer writer;
    write(writer, value);
    return writer.take();
}

nlohmann::json to_json_value(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return nullptr;
        case Node::Kind::Bool:
            return node.boolean;
        case Node::Kind::Integer:
            return node.integer;
        case Node::Kind::Unsigned:
            return node.unsigned_integer;
        case Node::Kind::Float:
            return node.number;
        case Node::Kind::String:
            return node.text;
        case Node::Kind::Array: {
            auto array = nlohmann::json::array();
            for (const auto& element : node.elements) array.push_back(to_json_value(element));
            return array;
        }
        case Node::Kind::Object: {
            auto object = nlohmann::json::object();
            for (const auto& member : node.members) object[member.key] = to_json_value(member.value);
            return object;
        }
    }
    return nullptr;
}

std::string describe_unexpected(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Bool:
            return fmt::format("boolean `{}`", node.boolean);
        case Node::Kind::Integer:
            return fmt::format("integer `{}`", node.integer);
        case Node::Kind::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_integer);
        case Node::Kind::Float:
            return fmt::format("floating point `{}`", format_float(node.number));
        case Node::Kind::String:
            return "string " + text::debug_quote(node.text);
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
    }
    return "value";
}

Cursor::Step Cursor::enter_key(std::string_view key) {
    path_.push_back({std::string(key), std::nullopt});
    return Step(*this);
}

Cursor::Step Cursor::enter_index(std::size_t index) {
    path_.push_back({{}, index});
    return Step(*this);
}

bool Cursor::fail(std::size_t offset, std::string reason) {
    std::string location;
    for (const auto& segment : path_) {
        if (segment.index) {
            location += fmt::format("[{}]", *segment.index);
        } else {
            if (!location.empty()) location += '.';
            location += segment.key;
        }
    }
    auto [line, column] = position_after(text_, offset);
    error_ = ReadError{.is_syntax = false,
                       .path = std::move(location),
                       .reason = std::move(reason),
                       .line = line,
                       .column = column};
    return false;
}

bool Cursor::invalid_type(const Node& node, std::string_view expected) {
    return fail(node.end, fmt::format("invalid type: {}, expected {}", describe_unexpected(node), expected));
}

bool Cursor::invalid_value(const Node& node, std::string_view expected) {
    return fail(node.end, fmt::format("invalid value: {}, expected {}", describe_unexpected(node), expected));
}

void Writer::string(std::string_view text) {
    out_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Writer::key(std::string_view key) {
    if (!out_.empty() && out_.back() != '{') out_ += ',';
    string(key);
    out_ += ':';
}

void Writer::element() {
    if (!out_.empty() && out_.back() != '[') out_ += ',';
}

bool ValueCodec<std::string>::read(const Node& node, Cursor& cursor, std::string& out) {
    if (node.kind != Node::Kind::String) return cursor.invalid_type(node, "a string");
    out = node.text;
    return true;
}

bool ValueCodec<bool>::read(const Node& node, Cursor& cursor, bool& out) {
    if (node.kind != Node::Kind::Bool) return cursor.invalid_type(node, "a boolean");
    out = node.boolean;
    return true;
}

bool ValueCodec<double>::read(const Node& node, Cursor& cursor, double& out) {
    switch (node.kind) {
        case Node::Kind::Float:
            out = node.number;
            return true;
        case Node::Kind::Integer:
            out = static_cast<double>(node.integer);
            return true;
        case Node::Kind::Unsigned:
            out = static_cast<double>(node.unsigned_integer);
            return true;
        default:
            return cursor.invalid_type(node, "f64");
    }
}

void ValueCodec<double>::write(Writer& writer, double value) {
    writer.raw(std::isfinite(value) ? format_float(value) : "null");
}

bool read_signed(const Node& node, Cursor& cursor, std::int64_t min, std::int64_t max, std::string_view kind,
                 std::int64_t& out) {
    if (node.kind == Node::Kind::Integer) {
        if (node.integer < min) return cursor.invalid_value(node, kind);
        out = node.integer;
        return true;
    }
    if (node.kind == Node::Kind::Unsigned) {
        if (node.unsigned_integer > static_cast<std::uint64_t>(max)) return cursor.invalid_value(node, kind);
        out = static_cast<std::int64_t>(node.unsigned_integer);
        return true;
    }
    return cursor.invalid_type(node, kind);
}

bool read_unsigned(const Node& node, Cursor& cursor, std::uint64_t max, std::string_view kind,
                   std::uint64_t& out) {
    if (node.kind == Node::Kind::Integer) return cursor.invalid_value(node, kind);
    if (node.kind == Node::Kind::Unsigned) {
        if (node.unsigned_integer > max) return cursor.invalid_value(node, kind);
        out = node.unsigned_integer;
        return true;
    }
    return cursor.invalid_type(node, kind);
}

bool ValueCodec<Uuid>::read(const Node& node, Cursor& cursor, Uuid& out) {
    if (node.kind != Node::Kind::String) return cursor.invalid_type(node, "a UUID string");
    auto parsed = Uuid::parse(node.text);
    if (!parsed)
        return cursor.fail(node.end, "UUID parsing failed: invalid UUID " + text::debug_quote(node.text) +
                                         ": " + Uuid::parse_failure(node.text));
    out = *parsed;
    return true;
}

void ValueCodec<nlohmann::json>::write(Writer& writer, const nlohmann::json& value) {
    writer.raw(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// Reads `count` decimal digits at `offset`.
std::optional<int> digits_at(std::string_view text, std::size_t offset, std::size_t count) {
    if (offset + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        if (text[index] < '0' || text[index] > '9') return std::nullopt;
        value = value * 10 + (text[index] - '0');
    }
    return value;
}

// RFC 3339: "2026-01-02T03:04:05", an optional fraction, then "Z" or an offset.
std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                     std::chrono::day(*day)};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t offset = 19;
    std::int64_t micros = 0;
    if (offset < text.size() && text[offset] == '.') {
        ++offset;
        int count = 0;
        while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') {
            if (count < 6) micros = micros * 10 + (text[offset] - '0');
            ++count;
            ++offset;
        }
        if (count == 0) return std::nullopt;
        for (int pad = count; pad < 6; ++pad) micros *= 10;
    }
    std::chrono::minutes zone{0};
    std::string_view rest = text.substr(std::min(offset, text.size()));
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        auto zone_hour = digits_at(rest, 1, 2), zone_minute = digits_at(rest, 4, 2);
        if (!zone_hour || !zone_minute) return std::nullopt;
        zone = std::chrono::minutes(*zone_hour * 60 + *zone_minute);
        if (rest[0] == '-') zone = -zone;
    } else {
        return std::nullopt;
    }
    auto instant = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                   std::chrono::seconds(*second) + std::chrono::microseconds(micros) - zone;
    return std::chrono::time_point_cast<std::chrono::microseconds>(instant);
}

}  // namespace

bool ValueCodec<UtcTime>::read(const Node& node, Cursor& cursor, UtcTime& out) {
    if (node.kind != Node::Kind::String) return cursor.invalid_type(node, "an RFC 3339 date and time string");
    auto parsed = parse_rfc3339(node.text);
    if (!parsed) return cursor.invalid_value(node, "an RFC 3339 date and time string");
    out = *parsed;
    return true;
}

void ValueCodec<UtcTime>::write(Writer& writer, const UtcTime& value) {
    auto days = std::chrono::floor<std::chrono::days>(value);
    std::chrono::year_month_day date{days};
    std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(value - days)};
    auto micros = (value - days - time.to_duration()).count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   time.hours().count(), time.minutes().count(), time.seconds().count());
    if (micros % 1000 == 0 && micros != 0) {
        text += fmt::format(".{:03}", micros / 1000);
    } else if (micros != 0) {
        text += fmt::format(".{:06}", micros);
    }
    writer.string(text + "Z");
}

bool fail_duplicate(Cursor& cursor, const Node::Member& member) {
    return cursor.fail(member.key_end, fmt::format("duplicate field `{}`", member.key));
}

bool fail_missing(Cursor& cursor, const Node& object, std::string_view key) {
    return cursor.fail(object.end, fmt::format("missing field `{}`", key));
}

bool fail_length(Cursor& cursor, const Node& array, std::string_view name, std::size_t field_count) {
    return cursor.fail(array.end,
                       fmt::format("invalid length {}, expected struct {} with {} element{}",
                                   array.elements.size(), name, field_count, field_count == 1 ? "" : "s"));
}

bool fail_unknown_variant(Cursor& cursor, const Node& node, const std::vector<std::string_view>& accepted) {
    std::string expected;
    if (accepted.empty()) {
        expected = "there are no variants";
    } else if (accepted.size() == 1) {
        expected = fmt::format("expected `{}`", accepted[0]);
    } else if (accepted.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", accepted[0], accepted[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t index = 0; index < accepted.size(); ++index) {
            if (index > 0) expected += ", ";
            expected += fmt::format("`{}`", accepted[index]);
        }
    }
    return cursor.fail(node.end, fmt::format("unknown variant `{}`, {}", node.text, expected));
}

RecordTable::RecordTable(std::string_view name, std::vector<FieldEntry> fields)
    : name_(name), fields_(std::move(fields)) {}

void RecordTable::set_style(unsigned flags) {
    is_complete_array_ = (flags & kCompleteArray) != 0;
    sorted_key_order_.clear();
    if (flags & kSortedKeys) {
        for (std::size_t index = 0; index < fields_.size(); ++index) sorted_key_order_.push_back(index);
        std::ranges::stable_sort(sorted_key_order_, {},
                                 [this](std::size_t index) { return fields_[index].key; });
    }
}

bool RecordTable::read(const Node& node, Cursor& cursor, void* out) const {
    if (node.kind == Node::Kind::Object) return read_object(node, cursor, out);
    if (node.kind == Node::Kind::Array) return read_array(node, cursor, out);
    return cursor.invalid_type(node, "struct " + std::string(name_));
}

void RecordTable::write(Writer& writer, const void* value) const {
    auto write_field = [&](const FieldEntry& field) {
        const void* member = static_cast<const char*>(value) + field.offset;
        if (field.is_omitted_when_empty && field.ops->is_empty(member)) return;
        if ((field.is_omitted_when_absent || field.presence == Presence::ThreeState) &&
            field.ops->is_absent(member))
            return;
        writer.key(field.key);
        field.ops->write(writer, member);
    };
    writer.begin_object();
    if (sorted_key_order_.empty()) {
        for (const auto& field : fields_) write_field(field);
    } else {
        for (std::size_t index : sorted_key_order_) write_field(fields_[index]);
    }
    writer.end_object();
}

std::optional<std::size_t> RecordTable::find(std::string_view key) const {
    for (std::size_t index = 0; index < fields_.size(); ++index)
        if (fields_[index].key == key) return index;
    return std::nullopt;
}

bool RecordTable::read_field(const FieldEntry& field, const Node& node, Cursor& cursor, void* out) const {
    return field.ops->read(node, cursor, static_cast<char*>(out) + field.offset);
}

bool RecordTable::fill_absent(const FieldEntry& field, void* out) const {
    if (field.presence == Presence::Required) return false;
    field.ops->assign(static_cast<char*>(out) + field.offset, field.default_value.get());
    return true;
}

bool RecordTable::read_object(const Node& node, Cursor& cursor, void* out) const {
    std::vector<bool> is_seen(fields_.size());
    auto read_member = [&](const Node::Member& member) {
        auto index = find(member.key);
        if (!index) return true;  // unknown keys are skipped, however often they occur
        if (is_seen[*index]) return fail_duplicate(cursor, member);
        is_seen[*index] = true;
        auto step = cursor.enter_key(member.key);
        return read_field(fields_[*index], member.value, cursor, out);
    };
    if (sorted_key_order_.empty()) {
        for (const auto& member : node.members)
            if (!read_member(member)) return false;
    } else {
        std::vector<const Node::Member*> sorted;
        sorted.reserve(node.members.size());
        for (const auto& member : node.members) sorted.push_back(&member);
        std::ranges::stable_sort(sorted, {},
                                 [](const Node::Member* member) -> std::string_view { return member->key; });
        for (const auto* member : sorted)
            if (!read_member(*member)) return false;
    }
    for (std::size_t index = 0; index < fields_.size(); ++index) {
        if (is_seen[index]) continue;
        if (!fill_absent(fields_[index], out)) return fail_missing(cursor, node, fields_[index].key);
    }
    return true;
}

bool RecordTable::read_array(const Node& node, Cursor& cursor, void* out) const {
    std::size_t count = fields_.size();
    std::size_t minimum = count;
    while (!is_complete_array_ && minimum > 0 && fields_[minimum - 1].has_array_default()) --minimum;
    std::size_t given = node.elements.size();
    if (given < minimum || given > count) return fail_length(cursor, node, name_, count);
    for (std::size_t index = 0; index < count; ++index) {
        if (index >= given) {
            fill_absent(fields_[index], out);
            continue;
        }
        auto step = cursor.enter_index(index);
        if (!read_field(fields_[index], node.elements[index], cursor, out)) return false;
    }
    return true;
}

bool EnumTable::read(const Node& node, Cursor& cursor, std::int64_t& out) const {
    if (node.kind != Node::Kind::String) return cursor.invalid_type(node, "enum " + std::string(name_));
    for (const auto& [value, text] : values_) {
        if (text == node.text) {
            out = value;
            return true;
        }
    }
    std::vector<std::string_view> accepted;
    for (const auto& [value, text] : values_) accepted.push_back(text);
    return fail_unknown_variant(cursor, node, accepted);
}

std::string_view EnumTable::text(std::int64_t value) const {
    for (const auto& [known, text] : values_)
        if (known == value) return text;
    return {};
}

}  // namespace orvel_backend::record
