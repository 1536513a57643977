#include "entities/row_filter.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>

#include "entities/ddl_builder.hpp"

namespace orvel_backend::services::row_filter {
namespace {

using Json = nlohmann::json;
using models::FieldType;

ValueKind kind_of(const models::FieldDefinition& field) {
    if (models::entity_type::is_reference_field(field)) return ValueKind::Text;
    switch (field.field_type) {
        case FieldType::Number:
        case FieldType::Percentage:
        case FieldType::Integer:
        case FieldType::Rating:
        case FieldType::AutoIncrement:
        case FieldType::Decimal:
        case FieldType::Currency:
            return ValueKind::Numeric;
        case FieldType::Boolean:
            return ValueKind::Boolean;
        case FieldType::Date:
            return ValueKind::Date;
        case FieldType::Datetime:
            return ValueKind::Instant;
        default:
            return ValueKind::Text;
    }
}

std::string_view cast_of(ValueKind kind) {
    switch (kind) {
        case ValueKind::Numeric:
            return "numeric";
        case ValueKind::Boolean:
            return "boolean";
        case ValueKind::Date:
            return "date";
        case ValueKind::Instant:
            return "timestamptz";
        case ValueKind::Text:
            break;
    }
    return "text";
}

// A built-in column, the same in both storages.
std::optional<FieldSql> builtin_column(std::string_view relation, std::string_view name) {
    if (name != "row_id" && name != "created_at" && name != "updated_at") return std::nullopt;
    auto column = fmt::format("{}.{}", relation, name);
    FieldSql sql;
    sql.kind = name == "row_id" ? ValueKind::Text : ValueKind::Instant;
    sql.text = column + "::text";
    sql.numeric = fmt::format("NULLIF({}, '')::numeric", sql.text);
    sql.boolean = fmt::format("NULLIF({}, '')::boolean", sql.text);
    sql.typed = name == "row_id" ? sql.text : column;
    sql.present = column + " IS NOT NULL";
    return sql;
}

// A native column, read by its field's kind. The text form is the one the
// row's JSON data has: a date as YYYY-MM-DD, a list as its JSON text.
FieldSql native_field(const std::string& column, const models::FieldDefinition& field) {
    FieldSql sql;
    sql.kind = kind_of(field);
    bool is_reference = models::entity_type::is_reference_field(field);
    if (!is_reference && field.field_type == FieldType::Date)
        sql.text = fmt::format("to_char({}, 'YYYY-MM-DD')", column);
    else if (!is_reference &&
             (field.field_type == FieldType::MultiSelect || field.field_type == FieldType::Tags))
        sql.text = fmt::format("to_jsonb({})::text", column);
    else
        sql.text = column + "::text";
    sql.numeric = sql.kind == ValueKind::Numeric ? column + "::numeric"
                                                 : fmt::format("NULLIF({}, '')::numeric", sql.text);
    sql.boolean = sql.kind == ValueKind::Boolean ? column : fmt::format("NULLIF({}, '')::boolean", sql.text);
    switch (sql.kind) {
        case ValueKind::Numeric:
            sql.typed = sql.numeric;
            break;
        case ValueKind::Boolean:
        case ValueKind::Date:
        case ValueKind::Instant:
            sql.typed = column;
            break;
        case ValueKind::Text:
            sql.typed = sql.text;
            break;
    }
    sql.present = column + " IS NOT NULL";
    return sql;
}

// A member of the shared table's `data`; the key is a bound parameter.
FieldSql shared_field(std::string_view relation, const std::string& key, ValueKind kind) {
    FieldSql sql;
    sql.kind = kind;
    sql.text = fmt::format("({}.data ->> {}::text)", relation, key);
    sql.numeric = fmt::format("NULLIF({}, '')::numeric", sql.text);
    sql.boolean = fmt::format("NULLIF({}, '')::boolean", sql.text);
    sql.typed =
        kind == ValueKind::Text ? sql.text : fmt::format("NULLIF({}, '')::{}", sql.text, cast_of(kind));
    sql.present = fmt::format("({}.data ? {}::text)", relation, key);
    return sql;
}

// A value's kind as the comparison binds it: a number, or a whole text that
// reads as a floating-point number, is a number; a boolean a boolean;
// anything else text (null, arrays and objects as their compact JSON).
enum class ParamKind { Number, Bool, Text };
struct ValueParam {
    ParamKind kind;
    std::string text;
};

bool is_number_text(std::string_view text) {
    if (text.empty()) return false;
    std::string lowered;
    for (char c : text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view body = lowered;
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    if (body == "inf" || body == "infinity" || body == "nan") return true;
    double parsed = 0;
    auto [end, status] =
        std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
    // from_chars would also take "inf" spellings and hex; digits must start it.
    return status == std::errc() && end == body.data() + body.size() && !body.empty() &&
           (std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.');
}

ValueParam value_param(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        return {is_number_text(text) ? ParamKind::Number : ParamKind::Text, text};
    }
    if (value.is_boolean()) return {ParamKind::Bool, value.get<bool>() ? "true" : "false"};
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::isnan(number)) return {ParamKind::Number, "NaN"};
        if (std::isinf(number)) return {ParamKind::Number, number > 0 ? "Infinity" : "-Infinity"};
        return {ParamKind::Number, fmt::format("{}", number)};
    }
    if (value.is_number()) return {ParamKind::Number, value.dump()};
    return {ParamKind::Text, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// Numeric text with inf spellings in the forms PostgreSQL's numeric reads.
std::string numeric_text(std::string text) {
    std::string lowered;
    for (char c : text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view body = lowered;
    std::string sign;
    if (body.front() == '+' || body.front() == '-') {
        if (body.front() == '-') sign = "-";
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "infinity") return sign + "Infinity";
    if (body == "nan") return "NaN";
    return text;
}

std::string_view ordering_operator(Comparison comparison) {
    switch (comparison) {
        case Comparison::Greater:
            return ">";
        case Comparison::GreaterOrEqual:
            return ">=";
        case Comparison::Less:
            return "<";
        default:
            return "<=";
    }
}

// The value's own text: a text as it is, anything else as its JSON.
std::string text_of(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value_param(value).text;
}

Result<std::string> needs_text(std::string_view field, ValueKind kind) {
    return std::unexpected(AppError::bad_request(fmt::format(
        "filter value for '{}' must be a {} text", field, kind == ValueKind::Date ? "date" : "date-time")));
}

// Equality by the field's kind: a numeric field compares numbers as numbers,
// a boolean field booleans as booleans, dates and instants as their type;
// everything else compares as the text the row's data holds, so a text
// field never fails on a value that is no number.
Result<std::string> compile_equality(RowSource& source, const FieldSql& sql, std::string_view field,
                                     std::string_view op, const Json& value) {
    auto param = value_param(value);
    switch (sql.kind) {
        case ValueKind::Numeric:
            if (param.kind == ParamKind::Number)
                return fmt::format("{} {} {}::numeric", sql.numeric, op,
                                   source.bind(db::to_param(numeric_text(param.text))));
            break;
        case ValueKind::Boolean:
            if (param.kind == ParamKind::Bool || value == "true" || value == "false")
                return fmt::format("{} {} {}::boolean", sql.boolean, op,
                                   source.bind(db::to_param(param.text)));
            break;
        case ValueKind::Date:
        case ValueKind::Instant:
            if (!value.is_string()) return needs_text(field, sql.kind);
            return fmt::format("{} {} {}::{}", sql.typed, op,
                               source.bind(db::to_param(value.get<std::string>())), cast_of(sql.kind));
        case ValueKind::Text:
            break;
    }
    return fmt::format("{} {} {}::text", sql.text, op, source.bind(db::to_param(text_of(value))));
}

// Ordering: dates and instants as their type, numeric fields as numbers, a
// text field as a number when the value is one and as text otherwise.
Result<std::string> compile_ordering(RowSource& source, const FieldSql& sql, std::string_view field,
                                     std::string_view op, const Json& value) {
    auto param = value_param(value);
    switch (sql.kind) {
        case ValueKind::Date:
        case ValueKind::Instant:
            if (!value.is_string()) return needs_text(field, sql.kind);
            return fmt::format("{} {} {}::{}", sql.typed, op,
                               source.bind(db::to_param(value.get<std::string>())), cast_of(sql.kind));
        case ValueKind::Boolean:
            return std::unexpected(AppError::bad_request(fmt::format("field '{}' cannot be ordered", field)));
        case ValueKind::Numeric:
            if (param.kind != ParamKind::Number)
                return std::unexpected(
                    AppError::bad_request(fmt::format("filter value for '{}' must be a number", field)));
            break;
        case ValueKind::Text:
            if (param.kind != ParamKind::Number)
                return fmt::format("{} {} {}::text", sql.text, op, source.bind(db::to_param(text_of(value))));
            break;
    }
    return fmt::format("{} {} {}::numeric", sql.numeric, op,
                       source.bind(db::to_param(numeric_text(param.text))));
}

struct Operator {
    std::string_view name;
    Comparison comparison;
};
constexpr Operator kOperators[] = {
    {"equals", Comparison::Equals},           {"not_equals", Comparison::NotEquals},
    {"greater_than", Comparison::Greater},    {"greater_or_equal", Comparison::GreaterOrEqual},
    {"less_than", Comparison::Less},          {"less_or_equal", Comparison::LessOrEqual},
    {"contains", Comparison::Contains},       {"is_set", Comparison::IsSet},
    {"is_not_set", Comparison::IsNotSet},     {"is_empty", Comparison::IsEmpty},
    {"is_not_empty", Comparison::IsNotEmpty},
};

bool is_presence_test(Comparison comparison) {
    return comparison == Comparison::IsSet || comparison == Comparison::IsNotSet ||
           comparison == Comparison::IsEmpty || comparison == Comparison::IsNotEmpty;
}

bool is_negated(const Json& node) {
    auto negated = node.find("negated");
    return negated != node.end() && negated->is_boolean() && negated->get<bool>();
}

std::string negate_if(bool negated, std::string text) {
    return negated ? fmt::format("NOT ({})", text) : text;
}

Result<std::string> compile_condition(const Json& node, RowSource& source) {
    auto field = node.find("field");
    if (field == node.end() || !field->is_string())
        return std::unexpected(AppError::bad_request("filter condition missing field"));
    std::string operator_name = "equals";
    if (auto found = node.find("operator"); found != node.end() && found->is_string())
        operator_name = found->get<std::string>();
    const Operator* known = nullptr;
    for (const auto& candidate : kOperators)
        if (candidate.name == operator_name) known = &candidate;
    auto value = node.find("value");
    if (!(known && is_presence_test(known->comparison)) && value == node.end())
        return std::unexpected(
            AppError::bad_request(fmt::format("filter operator '{}' requires a value", operator_name)));
    if (!known)
        return std::unexpected(
            AppError::bad_request(fmt::format("unsupported filter operator: {}", operator_name)));
    static const Json no_value;
    auto text = TRY(compile_comparison(source, field->get_ref<const std::string&>(), known->comparison,
                                       value == node.end() ? no_value : *value));
    return negate_if(is_negated(node), std::move(text));
}

Result<std::string> compile_node(const Json& node, RowSource& source, int depth) {
    if (depth > kMaxFilterDepth)
        return std::unexpected(AppError::bad_request(
            fmt::format("filter expression is nested deeper than {} levels", kMaxFilterDepth)));
    if (!node.is_object()) return std::string();
    auto type = node.find("type");
    if (type == node.end() || !type->is_string()) return std::string();
    if (*type == "condition") return compile_condition(node, source);
    if (*type != "group") return std::string();

    auto logic = node.find("logic");
    bool is_or = false;
    if (logic != node.end() && logic->is_string()) {
        const auto& text = logic->get_ref<const std::string&>();
        is_or = text.size() == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
                std::tolower(static_cast<unsigned char>(text[1])) == 'r';
    }
    std::vector<std::string> parts;
    if (auto children = node.find("children"); children != node.end() && children->is_array()) {
        for (const auto& child : *children) {
            // A child sits two JSON levels below its group: in "children", then itself.
            auto part = TRY(compile_node(child, source, depth + 2));
            if (!part.empty()) parts.push_back(fmt::format("({})", part));
        }
    }
    if (parts.empty()) return std::string();
    return negate_if(is_negated(node), fmt::format("{}", fmt::join(parts, is_or ? " OR " : " AND ")));
}

}  // namespace

RowSource::RowSource(const row_storage::TypeStorage& storage, const Uuid& user_id) : storage_(&storage) {
    if (storage.table) {
        relation_ = storage.table->name();
        scope_ = fmt::format("{}.user_id = {}", relation_, bind(db::to_param(user_id)));
    } else {
        relation_ = "custom_entity_rows";
        auto type = bind(db::to_param(storage.entity_type_id));
        scope_ = fmt::format("{0}.entity_type_id = {1} AND {0}.user_id = {2}", relation_, type,
                             bind(db::to_param(user_id)));
    }
}

std::string RowSource::bind(db::Param param) {
    params_.push_back(std::move(param));
    return fmt::format("${}", params_.size());
}

Result<FieldSql> RowSource::field(std::string_view name) {
    if (auto builtin = builtin_column(relation_, name)) return *builtin;
    const auto* definition = models::entity_type::find_field_by_name(storage_->fields, name);
    if (!definition) return std::unexpected(AppError::bad_request(fmt::format("unknown field '{}'", name)));
    if (!storage_->table) return shared_field(relation_, bind(db::to_param(name)), kind_of(*definition));
    // A system-managed field has no column of its own; only the two
    // timestamps have a system column that holds it.
    if (models::entity_type::is_default_column(*definition))
        return std::unexpected(AppError::bad_request(fmt::format("field '{}' cannot be filtered", name)));
    auto column = ddl_builder::sanitize_column_name(definition->name);
    if (column.empty())
        return std::unexpected(AppError::bad_request(fmt::format("unknown field '{}'", name)));
    return native_field(fmt::format("{}.{}", relation_, db::quote_ident(column)), *definition);
}

Result<std::string> compile_comparison(RowSource& source, std::string_view field, Comparison comparison,
                                       const Json& value) {
    auto sql = TRY(source.field(field));
    switch (comparison) {
        case Comparison::IsSet:
            return fmt::format("({} AND {} <> '')", sql.present, sql.text);
        case Comparison::IsNotSet:
            return fmt::format("(NOT ({}) OR {} = '')", sql.present, sql.text);
        case Comparison::IsEmpty:
            return fmt::format("({0} = '' OR {0} IS NULL)", sql.text);
        case Comparison::IsNotEmpty:
            return fmt::format("({0} <> '' AND {0} IS NOT NULL)", sql.text);
        case Comparison::Contains:
            // Matched against the value's own text: a number as written.
            return fmt::format("{} ILIKE '%' || {}::text || '%'", sql.text,
                               source.bind(db::to_param(text_of(value))));
        case Comparison::Equals:
        case Comparison::NotEquals:
            return compile_equality(source, sql, field, comparison == Comparison::Equals ? "=" : "<>", value);
        default:
            return compile_ordering(source, sql, field, ordering_operator(comparison), value);
    }
}

Result<std::optional<std::string>> compile_filter(const Json* filter, RowSource& source) {
    if (!filter || filter->is_null()) return std::optional<std::string>();
    auto text = TRY(compile_node(*filter, source, 1));
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
}

int json_depth(const Json& value, int stop_after) {
    if (stop_after <= 0 || !value.is_structured()) return 1;
    int deepest = 0;
    for (const auto& element : value) {
        deepest = std::max(deepest, json_depth(element, stop_after - 1));
        if (deepest >= stop_after) break;
    }
    return deepest + 1;
}

}  // namespace orvel_backend::services::row_filter
