#pragma once

// The machinery behind core/record.hpp: the parsed document, the reading
// cursor that keeps the location, the writer, the codecs of the built-in value
// types and the field tables of records. Include it only where records are
// defined or where a non-record value (a list, a map) is read or written.
//
// A record is defined in a .cpp file by listing its fields in order:
//
//   MORVEX_RECORD_FIELDS(InviteMemberRequest,
//       required("email", &R::email),
//       defaulted("role", &R::role, "editor"))
//
// Presence of a field:
//   required(key, member)            must be present; null is refused unless the member is a JSON value
//   optional(key, member)            std::optional member; absent and null both give no value
//   defaulted(key, member[, value])  absent gives the value (else the member type's empty value); null
//   refused three_state(key, member)         std::optional<std::optional<V>>: absent, null and a value kept
//   apart
// Writing modifiers: .omit_when_empty() leaves out an empty list, .omit_when_absent()
// leaves out an optional without value. A field carrying either may also be
// left off the end of the array form, where it then takes its default.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::record {

// A parsed JSON value that, unlike nlohmann::json, keeps repeated keys, the
// order of members and where each value ends in the text.
class Node {
public:
    enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
    struct Member;

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;            // Integer: a negative integer
    std::uint64_t unsigned_integer = 0;  // Unsigned: a non-negative integer
    double number = 0;                   // Float, also integers too large for 64 bits
    std::string text;
    std::vector<Node> elements;
    std::vector<Member> members;
    std::size_t end = 0;  // offset just past the value

    bool is_null() const { return kind == Kind::Null; }
};

struct Node::Member {
    std::string key;
    std::size_t key_end = 0;  // offset just past the key's closing quote
    Node value;
};

// The value as a generic JSON value: objects ordered by key, a repeated key
// keeping its last value.
nlohmann::json to_json_value(const Node& node);

// How a value is named in a refusal: "integer `5`", "string \"x\"", "map", ...
std::string describe_unexpected(const Node& node);

// Keeps the chain of keys and list positions leading to the value being read
// and records the first failure with it.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    class Step {
    public:
        explicit Step(Cursor& cursor) : cursor_(cursor) {}
        ~Step() { cursor_.path_.pop_back(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        Cursor& cursor_;
    };
    [[nodiscard]] Step enter_key(std::string_view key);
    [[nodiscard]] Step enter_index(std::size_t index);

    // Records a failure at the current location, the position being the
    // text offset just past the offending part; always returns false.
    bool fail(std::size_t offset, std::string reason);
    bool invalid_type(const Node& node, std::string_view expected);
    bool invalid_value(const Node& node, std::string_view expected);

    ReadError take_error() { return std::move(error_); }

private:
    struct Segment {
        std::string key;
        std::optional<std::size_t> index;
    };
    std::string_view text_;
    std::vector<Segment> path_;
    ReadError error_;
};

class Writer {
public:
    void raw(std::string_view text) { out_ += text; }
    void string(std::string_view text);
    void key(std::string_view key);  // the key with its colon, after a comma when needed
    void begin_object() { out_ += '{'; }
    void end_object() { out_ += '}'; }
    void begin_array() { out_ += '['; }
    void end_array() { out_ += ']'; }
    // Separates the elements of a list.
    void element();
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Codecs of the built-in value types.

template <>
struct ValueCodec<std::string> {
    static bool read(const Node& node, Cursor& cursor, std::string& out);
    static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct ValueCodec<bool> {
    static bool read(const Node& node, Cursor& cursor, bool& out);
    static void write(Writer& writer, bool value) { writer.raw(value ? "true" : "false"); }
};

template <>
struct ValueCodec<double> {
    static bool read(const Node& node, Cursor& cursor, double& out);
    static void write(Writer& writer, double value);
};

bool read_signed(const Node& node, Cursor& cursor, std::int64_t min, std::int64_t max, std::string_view kind,
                 std::int64_t& out);
bool read_unsigned(const Node& node, Cursor& cursor, std::uint64_t max, std::string_view kind,
                   std::uint64_t& out);

template <class Int>
constexpr std::string_view integer_kind() {
    if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
    if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
}

template <class Int>
requires std::is_integral_v<Int> &&(!std::is_same_v<Int, bool>)struct ValueCodec<Int> {
    static bool read(const Node& node, Cursor& cursor, Int& out) {
        if constexpr (std::is_signed_v<Int>) {
            std::int64_t value = 0;
            if (!read_signed(node, cursor, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                             integer_kind<Int>(), value))
                return false;
            out = static_cast<Int>(value);
        } else {
            std::uint64_t value = 0;
            if (!read_unsigned(node, cursor, std::numeric_limits<Int>::max(), integer_kind<Int>(), value))
                return false;
            out = static_cast<Int>(value);
        }
        return true;
    }
    static void write(Writer& writer, Int value) { writer.raw(std::to_string(value)); }
};

template <>
struct ValueCodec<Uuid> {
    static bool read(const Node& node, Cursor& cursor, Uuid& out);
    static void write(Writer& writer, const Uuid& value) { writer.string(value.to_string()); }
};

// Any JSON value, held unchanged; null is an ordinary value here.
template <>
struct ValueCodec<nlohmann::json> {
    static bool read(const Node& node, Cursor&, nlohmann::json& out) {
        out = to_json_value(node);
        return true;
    }
    static void write(Writer& writer, const nlohmann::json& value);
};

// A UTC instant, written as RFC 3339 with "Z" and as many fraction digits
// (none, 3, 6) as the value needs.
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
template <>
struct ValueCodec<UtcTime> {
    static bool read(const Node& node, Cursor& cursor, UtcTime& out);
    static void write(Writer& writer, const UtcTime& value);
};

template <class V>
struct ValueCodec<std::optional<V>> {
    static bool read(const Node& node, Cursor& cursor, std::optional<V>& out) {
        if (node.is_null()) {
            out.reset();
            return true;
        }
        return ValueCodec<V>::read(node, cursor, out.emplace());
    }
    static void write(Writer& writer, const std::optional<V>& value) {
        if (value) {
            ValueCodec<V>::write(writer, *value);
        } else {
            writer.raw("null");
        }
    }
};

template <class V>
struct ValueCodec<std::vector<V>> {
    static bool read(const Node& node, Cursor& cursor, std::vector<V>& out) {
        if (node.kind != Node::Kind::Array) return cursor.invalid_type(node, "a sequence");
        out.clear();
        out.reserve(node.elements.size());
        for (std::size_t index = 0; index < node.elements.size(); ++index) {
            auto step = cursor.enter_index(index);
            if (!ValueCodec<V>::read(node.elements[index], cursor, out.emplace_back())) return false;
        }
        return true;
    }
    static void write(Writer& writer, const std::vector<V>& values) {
        writer.begin_array();
        for (const auto& value : values) {
            writer.element();
            ValueCodec<V>::write(writer, value);
        }
        writer.end_array();
    }
};

// A JSON object read as a map keyed by member name; a repeated name keeps its
// last value, as for any generic object.
template <class V>
struct ValueCodec<std::map<std::string, V>> {
    static bool read(const Node& node, Cursor& cursor, std::map<std::string, V>& out) {
        if (node.kind != Node::Kind::Object) return cursor.invalid_type(node, "a map");
        out.clear();
        for (const auto& member : node.members) {
            auto step = cursor.enter_key(member.key);
            V value{};
            if (!ValueCodec<V>::read(member.value, cursor, value)) return false;
            out.insert_or_assign(member.key, std::move(value));
        }
        return true;
    }
    static void write(Writer& writer, const std::map<std::string, V>& values) {
        writer.begin_object();
        for (const auto& [key, value] : values) {
            writer.key(key);
            ValueCodec<V>::write(writer, value);
        }
        writer.end_object();
    }
};

// Field tables.

enum class Presence { Required, Optional, Defaulted, ThreeState };

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence;
    M default_value{};
    bool is_omitted_when_empty = false;
    bool is_omitted_when_absent = false;

    Field omit_when_empty() const {
        Field copy = *this;
        copy.is_omitted_when_empty = true;
        return copy;
    }
    Field omit_when_absent() const {
        Field copy = *this;
        copy.is_omitted_when_absent = true;
        return copy;
    }
    // May the array form leave this field off its end?
    bool has_array_default() const {
        return presence == Presence::ThreeState || is_omitted_when_empty || is_omitted_when_absent;
    }

    bool read(const Node& node, Cursor& cursor, T& out) const {
        auto& target = out.*member;
        switch (presence) {
            case Presence::Optional:
                if constexpr (requires { target.reset(); }) {
                    if (node.is_null()) {
                        target.reset();
                        return true;
                    }
                    return ValueCodec<typename M::value_type>::read(node, cursor, target.emplace());
                }
                break;
            case Presence::ThreeState:
                if constexpr (requires { target.reset(); }) {
                    return ValueCodec<typename M::value_type>::read(node, cursor, target.emplace());
                }
                break;
            default:
                break;
        }
        return ValueCodec<M>::read(node, cursor, target);
    }

    // Fills the field when its key did not occur; false when it is required.
    bool fill_absent(T& out) const {
        if (presence == Presence::Required) return false;
        out.*member = default_value;
        return true;
    }

    void write(Writer& writer, const T& value) const {
        const auto& source = value.*member;
        if constexpr (requires { source.empty(); }) {
            if (is_omitted_when_empty && source.empty()) return;
        }
        if constexpr (requires { source.has_value(); }) {
            if ((is_omitted_when_absent || presence == Presence::ThreeState) && !source.has_value()) return;
        }
        writer.key(key);
        ValueCodec<M>::write(writer, source);
    }
};

namespace declare {

template <class T, class M>
Field<T, M> required(std::string_view key, M T::*member) {
    return {key, member, Presence::Required};
}

template <class T, class V>
Field<T, std::optional<V>> optional(std::string_view key, std::optional<V> T::*member) {
    return {key, member, Presence::Optional};
}

template <class T, class M>
Field<T, M> defaulted(std::string_view key, M T::*member) {
    return {key, member, Presence::Defaulted};
}

template <class T, class M, class D>
Field<T, M> defaulted(std::string_view key, M T::*member, D&& value) {
    return {key, member, Presence::Defaulted, M(std::forward<D>(value))};
}

template <class T, class V>
Field<T, std::optional<std::optional<V>>> three_state(std::string_view key,
                                                      std::optional<std::optional<V>> T::*member) {
    return {key, member, Presence::ThreeState};
}

}  // namespace declare

bool fail_duplicate(Cursor& cursor, const Node::Member& member);
bool fail_missing(Cursor& cursor, const Node& object, std::string_view key);
bool fail_length(Cursor& cursor, const Node& array, std::string_view name, std::size_t field_count);

// How a record departs from the usual form; combine with `|`.
enum RecordStyle : unsigned {
    // Declared order, the array form may leave off trailing fields that have a default.
    kPlainRecord = 0,
    // A record that stands for a generic JSON object: its members are read in
    // ascending byte order of their keys (so of several faults the first in
    // that order is reported, as when the object comes from a parsed value)
    // and written in that order, not in declared order.
    kSortedKeys = 1,
    // The array form must carry every field, however many have defaults.
    kCompleteArray = 2,
};

template <class T, class... F>
class RecordSpec {
public:
    RecordSpec(std::string_view name, F... fields) : name_(name), fields_(std::move(fields)...) {}

    RecordSpec& style(unsigned flags) {
        is_complete_array_ = (flags & kCompleteArray) != 0;
        sorted_key_order_.clear();
        if (flags & kSortedKeys) {
            for (std::size_t index = 0; index < kCount; ++index) sorted_key_order_.push_back(index);
            std::ranges::stable_sort(sorted_key_order_, {},
                                     [this](std::size_t index) { return key_at(index); });
        }
        return *this;
    }

    bool read(const Node& node, Cursor& cursor, T& out) const {
        if (node.kind == Node::Kind::Object) return read_object(node, cursor, out);
        if (node.kind == Node::Kind::Array) return read_array(node, cursor, out);
        return cursor.invalid_type(node, "struct " + std::string(name_));
    }

    void write(Writer& writer, const T& value) const {
        writer.begin_object();
        if (sorted_key_order_.empty()) {
            std::apply([&](const auto&... field) { (field.write(writer, value), ...); }, fields_);
        } else {
            for (std::size_t index : sorted_key_order_)
                visit(index, [&](const auto& field) {
                    field.write(writer, value);
                    return true;
                });
        }
        writer.end_object();
    }

private:
    static constexpr std::size_t kCount = sizeof...(F);

    std::string_view key_at(std::size_t index) const {
        std::string_view key;
        visit(index, [&](const auto& field) {
            key = field.key;
            return true;
        });
        return key;
    }

    // Calls `action(field)` on the field at a run-time index.
    template <class Action>
    bool visit(std::size_t index, Action&& action) const {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool result = false;
            ((index == I ? (result = action(std::get<I>(fields_)), true) : false) || ...);
            return result;
        }
        (std::index_sequence_for<F...>{});
    }

    std::optional<std::size_t> find(std::string_view key) const {
        std::optional<std::size_t> found;
        std::size_t index = 0;
        auto match = [&](const auto& field) {
            if (!found && field.key == key) found = index;
            ++index;
        };
        std::apply([&](const auto&... field) { (match(field), ...); }, fields_);
        return found;
    }

    bool read_object(const Node& node, Cursor& cursor, T& out) const {
        std::array<bool, kCount> is_seen{};
        auto read_member = [&](const Node::Member& member) {
            auto index = find(member.key);
            if (!index) return true;  // unknown keys are skipped, however often they occur
            if (is_seen[*index]) return fail_duplicate(cursor, member);
            is_seen[*index] = true;
            auto step = cursor.enter_key(member.key);
            return visit(*index, [&](const auto& field) { return field.read(member.value, cursor, out); });
        };
        if (sorted_key_order_.empty()) {
            for (const auto& member : node.members)
                if (!read_member(member)) return false;
        } else {
            std::vector<const Node::Member*> sorted;
            sorted.reserve(node.members.size());
            for (const auto& member : node.members) sorted.push_back(&member);
            std::ranges::stable_sort(
                sorted, {}, [](const Node::Member* member) -> std::string_view { return member->key; });
            for (const auto* member : sorted)
                if (!read_member(*member)) return false;
        }
        for (std::size_t index = 0; index < kCount; ++index) {
            if (is_seen[index]) continue;
            std::string_view key;
            bool is_filled = visit(index, [&](const auto& field) {
                key = field.key;
                return field.fill_absent(out);
            });
            if (!is_filled) return fail_missing(cursor, node, key);
        }
        return true;
    }

    bool read_array(const Node& node, Cursor& cursor, T& out) const {
        std::size_t minimum = kCount;
        while (!is_complete_array_ && minimum > 0 &&
               visit(minimum - 1, [](const auto& field) { return field.has_array_default(); }))
            --minimum;
        std::size_t count = node.elements.size();
        if (count < minimum || count > kCount) return fail_length(cursor, node, name_, kCount);
        for (std::size_t index = 0; index < kCount; ++index) {
            if (index >= count) {
                visit(index, [&](const auto& field) { return field.fill_absent(out); });
                continue;
            }
            auto step = cursor.enter_index(index);
            if (!visit(index,
                       [&](const auto& field) { return field.read(node.elements[index], cursor, out); }))
                return false;
        }
        return true;
    }

    std::string_view name_;
    std::tuple<F...> fields_;
    std::vector<std::size_t> sorted_key_order_;  // field indices by key; empty: declared order
    bool is_complete_array_ = false;
};

template <class T, class... F>
RecordSpec<T, F...> record_spec(std::string_view name, F... fields) {
    return RecordSpec<T, F...>(name, std::move(fields)...);
}

// "unknown variant `x`, expected one of `a`, `b`, `c`".
bool fail_unknown_variant(Cursor& cursor, const Node& node, const std::vector<std::string_view>& accepted);

// An enumeration written as one of its string values.
template <class E>
class EnumSpec {
public:
    struct Value {
        E value;
        std::string_view text;
    };
    EnumSpec(std::string_view name, std::initializer_list<Value> values) : name_(name), values_(values) {}

    bool read(const Node& node, Cursor& cursor, E& out) const {
        if (node.kind != Node::Kind::String) return cursor.invalid_type(node, "enum " + std::string(name_));
        for (const auto& entry : values_) {
            if (entry.text == node.text) {
                out = entry.value;
                return true;
            }
        }
        std::vector<std::string_view> accepted;
        for (const auto& entry : values_) accepted.push_back(entry.text);
        return fail_unknown_variant(cursor, node, accepted);
    }
    std::string_view text(E value) const {
        for (const auto& entry : values_)
            if (entry.value == value) return entry.text;
        return {};
    }
    void write(Writer& writer, E value) const { writer.string(text(value)); }

private:
    std::string_view name_;
    std::vector<Value> values_;
};

// For a value written as an object tagged by one of its members (`kind` in
// {"kind":"parallel_bounded","max":2}): reads the tag; the caller then reads
// the members of that variant from the same object.
template <class K>
bool read_tag(const Node& node, Cursor& cursor, std::string_view tag_key, std::string_view name, K& kind) {
    if (node.kind != Node::Kind::Object)
        return cursor.invalid_type(node, "internally tagged enum " + std::string(name));
    const Node::Member* tag = nullptr;
    for (const auto& member : node.members) {
        if (member.key != tag_key) continue;
        if (tag) return fail_duplicate(cursor, member);
        tag = &member;
    }
    if (!tag) return fail_missing(cursor, node, tag_key);
    auto step = cursor.enter_key(tag_key);
    return ValueCodec<K>::read(tag->value, cursor, kind);
}

}  // namespace orvel_backend::record

// Defines the hooks declared by MORVEX_RECORD: the record's fields in order.
// Inside the list, R names the record and required/optional/defaulted/
// three_state are in scope.
#define MORVEX_RECORD_FIELDS(Type, ...) \
    MORVEX_STYLED_RECORD_FIELDS(Type, ::orvel_backend::record::kPlainRecord, __VA_ARGS__)

// The same for a record of another RecordStyle, e.g.
// MORVEX_STYLED_RECORD_FIELDS(ValidityWindow, record::kSortedKeys, required(...), ...).
#define MORVEX_STYLED_RECORD_FIELDS(Type, Style, ...)                                                  \
    namespace {                                                                                        \
    const auto& Type##_record_spec() {                                                                 \
        using namespace ::orvel_backend::record::declare;                                              \
        using R = Type;                                                                                \
        static const auto spec =                                                                       \
            ::orvel_backend::record::record_spec<Type>(#Type, __VA_ARGS__).style(Style);               \
        return spec;                                                                                   \
    }                                                                                                  \
    }                                                                                                  \
    bool read_json(const ::orvel_backend::record::Node& node, ::orvel_backend::record::Cursor& cursor, \
                   Type& out) {                                                                        \
        return Type##_record_spec().read(node, cursor, out);                                           \
    }                                                                                                  \
    void write_json(::orvel_backend::record::Writer& writer, const Type& value) {                      \
        Type##_record_spec().write(writer, value);                                                     \
    }

// Defines the hooks declared by MORVEX_ENUM: its values with their texts, in
// declaration order (the order in which a refusal lists them).
#define MORVEX_ENUM_VALUES(Type, ...)                                                                  \
    namespace {                                                                                        \
    const ::orvel_backend::record::EnumSpec<Type>& Type##_enum_spec() {                                \
        using enum Type;                                                                               \
        static const ::orvel_backend::record::EnumSpec<Type> spec(#Type, {__VA_ARGS__});               \
        return spec;                                                                                   \
    }                                                                                                  \
    }                                                                                                  \
    bool read_json(const ::orvel_backend::record::Node& node, ::orvel_backend::record::Cursor& cursor, \
                   Type& out) {                                                                        \
        return Type##_enum_spec().read(node, cursor, out);                                             \
    }                                                                                                  \
    void write_json(::orvel_backend::record::Writer& writer, const Type& value) {                      \
        Type##_enum_spec().write(writer, value);                                                       \
    }                                                                                                  \
    std::string_view to_string(Type value) {                                                           \
        return Type##_enum_spec().text(value);                                                         \
    }
