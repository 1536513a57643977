#pragma once

// Row filters in SQL over either storage of an entity type: a native table,
// whose fields are quoted columns read by each field's kind, or the shared
// JSONB table, whose fields are members of `data` addressed by a bound key.
// Every field name is looked up in the type's definitions before it reaches
// SQL (an unknown one is refused with 400), and every value is bound, so a
// filter from outside changes what a statement compares, never its shape.
//
// The filter tree (a stored aggregate's filter_expr) is JSON:
//   {"type": "group", "logic": "and"|"or", "negated": bool, "children": [...]}
//   {"type": "condition", "field": "name", "operator": "equals", "value": .., "negated": bool}
// Operators: equals, not_equals, greater_than, greater_or_equal, less_than,
// less_or_equal, contains, and the presence tests is_set, is_not_set,
// is_empty, is_not_empty. A node of another type contributes nothing.
// Comparisons follow the field's kind: a numeric field compares numbers
// numerically, a boolean field booleans, a date or date-time field compares
// as that type, and every other field as the text the row's data holds (as
// a number when ordered against one). contains is a case-insensitive
// substring test of that text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::services::row_filter {

// Filter trees nested deeper than this many JSON levels are refused: the
// JSON reader's own bound, so a tree deeper than any body could carry never
// reaches the recursive compiler.
inline constexpr int kMaxFilterDepth = 128;

// How a field is compared in order and sorted.
enum class ValueKind { Numeric, Boolean, Date, Instant, Text };

// One field of the rows as SQL expressions over the relation of a RowSource.
struct FieldSql {
    ValueKind kind = ValueKind::Text;
    std::string text;     // the value as text, as the row's JSON data gives it
    std::string numeric;  // cast to numeric (may fail in the database for other text)
    std::string boolean;  // cast to boolean (likewise)
    std::string typed;    // the kind's own type: what ordering and sorting use
    std::string present;  // a condition: the row holds the field at all
};

// The rows of one user's entity type, as one relation with the statement's
// bound parameters: the scope (user, and type for the shared table) comes
// first, then whatever fields and values the caller binds.
class RowSource {
public:
    RowSource(const row_storage::TypeStorage& storage, const Uuid& user_id);

    // "et_xxxxxxxx" or "custom_entity_rows": the relation's name, also the
    // qualifier of every expression, so that they read the columns even
    // where an output expression has the same name.
    const std::string& relation() const { return relation_; }
    // The condition that limits the relation to the user's rows of the type.
    const std::string& scope() const { return scope_; }
    bool is_native() const { return storage_->is_native(); }

    // A field of the type by its exact name, or one of the built-in columns
    // row_id, created_at, updated_at. BadRequest for any other name.
    Result<FieldSql> field(std::string_view name);

    // Adds a parameter and gives its placeholder ("$4").
    std::string bind(db::Param param);
    const std::vector<db::Param>& params() const { return params_; }

private:
    const row_storage::TypeStorage* storage_;
    std::string relation_;
    std::string scope_;
    std::vector<db::Param> params_;
};

// A filter tree as a condition; none when it filters nothing out (no tree,
// null, or only nodes that contribute nothing). BadRequest for a faulty
// node, an unknown field or a tree deeper than kMaxFilterDepth.
Result<std::optional<std::string>> compile_filter(const nlohmann::json* filter, RowSource& source);

// One comparison of a field with a value, as the filter tree's conditions
// and the row query's predicates make them.
enum class Comparison {
    Equals,
    NotEquals,
    Greater,
    GreaterOrEqual,
    Less,
    LessOrEqual,
    Contains,
    IsSet,
    IsNotSet,
    IsEmpty,
    IsNotEmpty,
};
Result<std::string> compile_comparison(RowSource& source, std::string_view field, Comparison comparison,
                                       const nlohmann::json& value);

// The depth of a JSON value in levels (a scalar is 1), counted no further
// than `stop_after`.
int json_depth(const nlohmann::json& value, int stop_after = kMaxFilterDepth + 1);

}  // namespace orvel_backend::services::row_filter
