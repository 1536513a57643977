#pragma once

// Reading and writing of JSON records. A record is an aggregate whose JSON
// form is declared once, as a table of its fields (see core/record_codec.hpp);
// reading follows one set of rules everywhere:
//   - keys match exactly; unknown keys are skipped with their values;
//   - a field given twice is refused ("duplicate field `x`");
//   - a required field that is absent is refused ("missing field `x`");
//   - defaults apply only to absence, null is no substitute for a value;
//   - a record may also be written as an array of its field values;
//   - every refusal names the location of the failing value and its line and column.
// Writing is compact, with the fields in their declared order (a record that
// stands for a generic JSON object may ask for its keys in sorted order).
//
// This header is light on purpose: models' headers include it to declare
// their hooks; the field tables and codecs live in core/record_codec.hpp,
// which only the files that define records include.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace orvel_backend::record {

class Node;
class Cursor;
class Writer;

struct ReadError {
    // A syntax error means the text is not JSON at all; a data error means
    // it is JSON that does not fit the record. The HTTP layer answers the
    // two with different refusals.
    bool is_syntax = false;
    std::string path;    // "steps[2].sort_order"; empty at the top level and for syntax errors
    std::string reason;  // "missing field `email`"
    std::size_t line = 0;
    std::size_t column = 0;

    // The reason with its position: "missing field `email` at line 1 column 2".
    std::string without_path() const;
    // The location, then the reason with its position: "steps[2]: missing field
    // `sort_order` at line 1 column 40"; the bare reason at the top level.
    std::string message() const;
};

using ReadFn = bool (*)(const Node&, Cursor&, void*);
using WriteFn = void (*)(Writer&, const void*);

// Parses the text and hands its top-level value to `read`; a syntax error is
// reported before any reading starts, so a body is either not JSON or wrong
// data, never both. Returns false and fills `error` when reading fails.
bool read_document(std::string_view text, ReadFn read, void* out, ReadError& error);
std::string write_document(WriteFn write, const void* value);

// Records and enumerations provide `read_json`/`write_json` overloads found
// by argument-dependent lookup (declared with MORVEX_RECORD / MORVEX_ENUM);
// the built-in value types are specialised in core/record_codec.hpp.
template <class T>
struct ValueCodec {
    static bool read(const Node& node, Cursor& cursor, T& out) { return read_json(node, cursor, out); }
    static void write(Writer& writer, const T& value) { write_json(writer, value); }
};

template <class T>
std::expected<T, ReadError> read(std::string_view text) {
    T out{};
    ReadError error;
    auto reader = [](const Node& node, Cursor& cursor, void* target) {
        return ValueCodec<T>::read(node, cursor, *static_cast<T*>(target));
    };
    if (!read_document(text, reader, &out, error)) return std::unexpected(std::move(error));
    return out;
}

template <class T>
std::string write(const T& value) {
    auto writer = [](Writer& target, const void* source) {
        ValueCodec<T>::write(target, *static_cast<const T*>(source));
    };
    return write_document(writer, &value);
}

}  // namespace orvel_backend::record

// Declares the JSON hooks of a record or enumeration; put it in the type's own
// namespace, right after the type. The matching MORVEX_RECORD_FIELDS or
// MORVEX_ENUM_VALUES (core/record_codec.hpp) goes in the .cpp file.
#define MORVEX_RECORD(Type)                                                                            \
    bool read_json(const ::orvel_backend::record::Node& node, ::orvel_backend::record::Cursor& cursor, \
                   Type& out);                                                                         \
    void write_json(::orvel_backend::record::Writer& writer, const Type& value)

#define MORVEX_ENUM(Type) \
    MORVEX_RECORD(Type);  \
    std::string_view to_string(Type value)
