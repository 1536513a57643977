#pragma once

// Enumerations of stored query forms are read from their name, and also
// from an object whose only member is the name with a null value
// ({"gte": null}), the form other writers of the same data give a variant
// without fields. Include only where such an enumeration's values are
// defined, in place of MORVEX_ENUM_VALUES.

#include <fmt/format.h>

#include "core/record_codec.hpp"

namespace orvel_backend::record {

// The member count is checked first, then the name, then the null value.
template <class E>
bool read_unit_variant(const EnumSpec<E>& spec, const Node& node, Cursor& cursor, E& out) {
    if (node.kind == Node::Kind::String) return spec.read(node, cursor, out);
    if (node.kind != Node::Kind::Object) return cursor.invalid_type(node, "string or map");
    if (node.members.size() != 1)
        return cursor.fail(
            node.end, fmt::format("invalid length {}, expected map with a single key", node.members.size()));
    const auto& member = node.members.front();
    Node name;
    name.kind = Node::Kind::String;
    name.text = member.key;
    name.end = member.key_end;
    if (!spec.read(name, cursor, out)) return false;
    if (!member.value.is_null()) return cursor.invalid_type(member.value, "unit variant (null)");
    return true;
}

}  // namespace orvel_backend::record

// MORVEX_ENUM_VALUES with the object form above accepted as well.
#define MORVEX_UNIT_VARIANT_ENUM_VALUES(Type, ...)                                                     \
    namespace {                                                                                        \
    const ::orvel_backend::record::EnumSpec<Type>& Type##_enum_spec() {                                \
        using enum Type;                                                                               \
        static const ::orvel_backend::record::EnumSpec<Type> spec(#Type, {__VA_ARGS__});               \
        return spec;                                                                                   \
    }                                                                                                  \
    }                                                                                                  \
    bool read_json(const ::orvel_backend::record::Node& node, ::orvel_backend::record::Cursor& cursor, \
                   Type& out) {                                                                        \
        return ::orvel_backend::record::read_unit_variant(Type##_enum_spec(), node, cursor, out);      \
    }                                                                                                  \
    void write_json(::orvel_backend::record::Writer& writer, const Type& value) {                      \
        Type##_enum_spec().write(writer, value);                                                       \
    }                                                                                                  \
    std::string_view to_string(Type value) {                                                           \
        return Type##_enum_spec().text(value);                                                         \
    }
