#pragma once

// PostgreSQL cannot store the NUL character: not in a text column (libpq also
// cuts a bound text parameter at its first NUL) and not in any string of a
// JSONB value. Outside input is checked with these before anything is written,
// so that a NUL is refused with the name of the member holding it instead of
// being cut off, dropped, or failing deep inside a statement.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace orvel_backend::stored_text {

// Where the first NUL of a JSON value sits, in a string or in a member name:
// `label` for the value itself, else `label` followed by member names and
// indexes ("field_definitions[2].options[0]"; with an empty label a member of
// the value is named alone, "title"). None when the value holds no NUL.
std::optional<std::string> nul_path(const nlohmann::json& value, std::string_view label = "");

// BadRequest "Field '<name>' contains a NUL character, which cannot be stored".
Result<void> refuse_nul(std::string_view name, std::string_view text);
// Every string and member name inside the value; the refusal names the path.
Result<void> refuse_nul_json(const nlohmann::json& value, std::string_view label = "");

// Every text of a request record, checked through its JSON form, so that a
// member added to the record later is covered without a new line here.
template <class Record>
Result<void> refuse_nul_in_record(const Record& request) {
    return refuse_nul_json(nlohmann::json::parse(record::write(request), nullptr, false));
}

}  // namespace orvel_backend::stored_text
