#pragma once

// The checks that incoming row values pass before any row write, and the
// small value helpers that the row writers and the reference lookup share.
//
// Besides the per-kind rules and messages users see, the checks hold one
// promise: a value that passes them is one the database takes, in the
// shared JSONB table and in the type's own native table alike (dates that
// are real calendar dates, times of day in range, integers that fit INTEGER,
// closed select values among the column's options, decimals that fit the
// column's NUMERIC precision, durations in the one "H:MM:SS" notation the
// storage layer reads and writes, geometries of the field's kind). What the
// checks cannot see (a reference to a missing row, a required column left
// empty) the database refuses, and row_write_error turns that refusal into a
// bad request naming the field.
//
// Patterns that users set on their fields run on RE2, whose matching time is
// linear in the input: a pattern cannot make a check hang.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::entity_row_service {

using models::FieldDefinition;
using models::entity_type::FieldDefinitions;

// A field's own pattern longer than this is refused unread: compiling it
// would cost time and memory on every write.
inline constexpr std::size_t kMaxPatternBytes = 1000;
// Bytes of a looked-up value shown in the reference lookup's messages.
inline constexpr std::size_t kReferencePreviewBytes = 40;
// The longest duration an INTERVAL column holds in whole hours (its
// microseconds are a signed 64-bit count).
inline constexpr std::uint64_t kMaxDurationHours = 2'562'047'787;

// Checks every defined field present in `data` (an object; anything else
// passes unchecked). A NUL character in any key or text of the data is
// refused first, with BadRequest naming where it sits ("Field 'title'
// contains a NUL character, ..."): nothing can store it. Then all faults of
// the values are gathered into one BadRequest:
// "Validation failed: price: Value -5 is less than minimum 0; contact: ...".
// Automatic fields (uid, auto_increment, auto_id, default columns) and
// reference fields are not checked; absent and null values pass, so that a
// partial update is checked only on what it changes.
Result<void> validate_row_data(const FieldDefinitions& field_defs, const nlohmann::json& data);

// The text itself when it holds at most `max` bytes, else its longest prefix
// of at most `max` bytes that ends on a character boundary, followed by "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

// The outcome of looking a reference field's display value up among the
// rows of the referenced type: the one matching row id, or the message that
// tells the caller no row, or more than one, matched.
std::expected<Uuid, std::string> reference_match_outcome(const FieldDefinition& field_def,
                                                         std::string_view value, std::string_view type_name,
                                                         std::span<const Uuid> matches);

// Lifts detached reference markers out of row data: every reference field
// whose value is an object with a "_detached_ref" member is set to null, and
// that member's value is returned under the field's name.
nlohmann::json detach_reference(nlohmann::json& data, const FieldDefinitions& field_defs);

// A row write's error as the client should see it. A database refusal of a
// value (SQLSTATE class 22, data exception, or 23, integrity constraint)
// becomes a BadRequest that names the field where the database tells which
// one it was: by the column's check or foreign key constraint name, or, for
// a required column left empty, by the required fields that `data` (the
// written values, when the caller passes them) leaves absent or null. Any
// other error comes back unchanged.
AppError row_write_error(const AppError& error, const FieldDefinitions& field_defs,
                         const nlohmann::json& data = nlohmann::json());

}  // namespace orvel_backend::services::entity_row_service
