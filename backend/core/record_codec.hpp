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
//   defaulted(key, member[, value])  absent gives the value (else the member type's empty value);
//                                    null refused
//   three_state(key, member)         std::optional<std::optional<V>>: absent, null and a value kept apart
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
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// Field tables. The reader and writer of records are written once, in
// record.cpp, and walk a table of the record's fields; a record adds its table
// to the build, not a reader and a writer of its own.

enum class Presence { Required, Optional, Defaulted, ThreeState };

// What a table needs of a member's type, through untyped pointers to the
// member: one instance per member type, shared by every record that has one.
struct MemberOps {
    bool (*read)(const Node& node, Cursor& cursor, void* member);
    void (*write)(Writer& writer, const void* member);
    // Gives the member a copy of `default_value`, or its type's empty value when that is null.
    void (*assign)(void* member, const void* default_value);
    bool (*is_empty)(const void* member);   // false for a type without emptiness
    bool (*is_absent)(const void* member);  // an optional without value; false for other types
};

// A three-state member (std::optional<std::optional<V>>) that is present
// holds a value even when it is null, so that absence stays apart.
template <class M, bool kIsThreeState = false>
struct MemberOpsFor {
    static bool read(const Node& node, Cursor& cursor, void* member) {
        auto& target = *static_cast<M*>(member);
        if constexpr (kIsThreeState) {
            return ValueCodec<typename M::value_type>::read(node, cursor, target.emplace());
        } else {
            return ValueCodec<M>::read(node, cursor, target);
        }
    }
    static void write(Writer& writer, const void* member) {
        ValueCodec<M>::write(writer, *static_cast<const M*>(member));
    }
    static void assign(void* member, const void* default_value) {
        auto& target = *static_cast<M*>(member);
        target = default_value ? *static_cast<const M*>(default_value) : M{};
    }
    static bool is_empty(const void* member) {
        if constexpr (requires(const M& value) { value.empty(); }) {
            return static_cast<const M*>(member)->empty();
        } else {
            return false;
        }
    }
    static bool is_absent(const void* member) {
        if constexpr (requires(const M& value) { value.has_value(); }) {
            return !static_cast<const M*>(member)->has_value();
        } else {
            return false;
        }
    }
    static constexpr MemberOps ops{read, write, assign, is_empty, is_absent};
};

// Where a member lies within its record. Records are default-constructible
// aggregates (reading starts from an empty one), so a probe shows the place.
template <class T, class M>
std::size_t member_offset(M T::*member) {
    const T probe{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                    reinterpret_cast<const char*>(&probe));
}

struct FieldEntry {
    std::string_view key;
    std::size_t offset = 0;
    const MemberOps* ops = nullptr;
    Presence presence = Presence::Required;
    std::shared_ptr<const void> default_value;  // none: the member type's empty value
    bool is_omitted_when_empty = false;
    bool is_omitted_when_absent = false;

    FieldEntry omit_when_empty() const {
        FieldEntry copy = *this;
        copy.is_omitted_when_empty = true;
        return copy;
    }
    FieldEntry omit_when_absent() const {
        FieldEntry copy = *this;
        copy.is_omitted_when_absent = true;
        return copy;
    }
    // May the array form leave this field off its end?
    bool has_array_default() const {
        return presence == Presence::ThreeState || is_omitted_when_empty || is_omitted_when_absent;
    }
};

namespace declare {

template <class M, bool kIsThreeState = false, class T>
FieldEntry field(std::string_view key, M T::*member, Presence presence) {
    FieldEntry entry;
    entry.key = key;
    entry.offset = member_offset(member);
    entry.ops = &MemberOpsFor<M, kIsThreeState>::ops;
    entry.presence = presence;
    return entry;
}

template <class T, class M>
FieldEntry required(std::string_view key, M T::*member) {
    return field(key, member, Presence::Required);
}

template <class T, class V>
FieldEntry optional(std::string_view key, std::optional<V> T::*member) {
    return field(key, member, Presence::Optional);
}

template <class T, class M>
FieldEntry defaulted(std::string_view key, M T::*member) {
    return field(key, member, Presence::Defaulted);
}

template <class T, class M, class D>
FieldEntry defaulted(std::string_view key, M T::*member, D&& value) {
    auto entry = field(key, member, Presence::Defaulted);
    entry.default_value = std::make_shared<const M>(M(std::forward<D>(value)));
    return entry;
}

template <class T, class V>
FieldEntry three_state(std::string_view key, std::optional<std::optional<V>> T::*member) {
    return field<std::optional<std::optional<V>>, true>(key, member, Presence::ThreeState);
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

// The reader and writer of every record, over an untyped pointer to it.
class RecordTable {
public:
    RecordTable(std::string_view name, std::vector<FieldEntry> fields);
    void set_style(unsigned flags);

    bool read(const Node& node, Cursor& cursor, void* out) const;
    void write(Writer& writer, const void* value) const;

private:
    std::optional<std::size_t> find(std::string_view key) const;
    bool read_field(const FieldEntry& field, const Node& node, Cursor& cursor, void* out) const;
    bool fill_absent(const FieldEntry& field, void* out) const;  // false when the field is required
    bool read_object(const Node& node, Cursor& cursor, void* out) const;
    bool read_array(const Node& node, Cursor& cursor, void* out) const;

    std::string_view name_;
    std::vector<FieldEntry> fields_;
    std::vector<std::size_t> sorted_key_order_;  // field indices by key; empty: declared order
    bool is_complete_array_ = false;
};

// The table with the record's type put back.
template <class T>
class RecordSpec {
public:
    RecordSpec(std::string_view name, std::initializer_list<FieldEntry> fields) : table_(name, fields) {}

    RecordSpec& style(unsigned flags) {
        table_.set_style(flags);
        return *this;
    }
    bool read(const Node& node, Cursor& cursor, T& out) const { return table_.read(node, cursor, &out); }
    void write(Writer& writer, const T& value) const { table_.write(writer, &value); }

private:
    RecordTable table_;
};

template <class T>
RecordSpec<T> record_spec(std::string_view name, std::initializer_list<FieldEntry> fields) {
    return RecordSpec<T>(name, fields);
}

// "unknown variant `x`, expected one of `a`, `b`, `c`".
bool fail_unknown_variant(Cursor& cursor, const Node& node, const std::vector<std::string_view>& accepted);

// The values of an enumeration with their texts, in declaration order.
class EnumTable {
public:
    using Entry = std::pair<std::int64_t, std::string_view>;
    EnumTable(std::string_view name, std::vector<Entry> values) : name_(name), values_(std::move(values)) {}

    bool read(const Node& node, Cursor& cursor, std::int64_t& out) const;
    std::string_view text(std::int64_t value) const;

private:
    std::string_view name_;
    std::vector<Entry> values_;
};

// An enumeration written as one of its string values.
template <class E>
class EnumSpec {
public:
    struct Value {
        E value;
        std::string_view text;
    };
    EnumSpec(std::string_view name, std::initializer_list<Value> values) : table_(name, entries(values)) {}

    bool read(const Node& node, Cursor& cursor, E& out) const {
        std::int64_t value = 0;
        if (!table_.read(node, cursor, value)) return false;
        out = static_cast<E>(value);
        return true;
    }
    std::string_view text(E value) const { return table_.text(static_cast<std::int64_t>(value)); }
    void write(Writer& writer, E value) const { writer.string(text(value)); }

private:
    static std::vector<EnumTable::Entry> entries(std::initializer_list<Value> values) {
        std::vector<EnumTable::Entry> out;
        out.reserve(values.size());
        for (const auto& [value, text] : values) out.emplace_back(static_cast<std::int64_t>(value), text);
        return out;
    }

    EnumTable table_;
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
            ::orvel_backend::record::record_spec<Type>(#Type, {__VA_ARGS__}).style(Style);             \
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
