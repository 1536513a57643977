#include "entities/ddl_builder.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <set>

#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/connection.hpp"

namespace orvel_backend::services::ddl_builder {
namespace {

using models::FieldType;
using models::entity_type::is_default_column;
using models::entity_type::is_reference_field;

constexpr std::string_view kLogTarget = "orvel_backend::services::ddl_builder";

// Unicode case and class data come from the C library's C.UTF-8 locale,
// held apart from the process locale so that column names never depend on
// the user's environment.
locale_t unicode_locale() {
    static locale_t locale = [] {
        locale_t created = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!created) log::error(kLogTarget, "The C.UTF-8 locale is missing; non-ASCII field names keep their case");
        return created;
    }();
    return locale;
}

// Decodes one UTF-8 character at `offset`; a malformed byte gives U+FFFD and
// advances by one.
char32_t decode_utf8(std::string_view text, std::size_t& offset) {
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(offset);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || offset + length > text.size() || !text::is_valid_utf8(text.substr(offset, length))) {
        ++offset;
        return U'\uFFFD';
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index) code = (code << 6) | (byte(offset + index) & 0x3F);
    offset += length;
    return code;
}

char32_t to_lower(char32_t code) {
    if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
    if (auto locale = unicode_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale));
    return code;
}

bool is_alphanumeric(char32_t code) {
    if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    if (code == U'\uFFFD') return false;
    if (auto locale = unicode_locale()) return iswalnum_l(static_cast<wint_t>(code), locale) != 0;
    return true;
}

bool is_system_column(std::string_view name) {
    return std::ranges::find(kSystemColumns, name) != std::end(kSystemColumns);
}

// Allowed geometry types of a geo kind's CHECK, or empty for other kinds.
std::string_view geometry_types(FieldType type) {
    switch (type) {
        case FieldType::GeoPoint:
            return "'ST_Point', 'ST_MultiPoint'";
        case FieldType::GeoLine:
            return "'ST_LineString', 'ST_MultiLineString'";
        case FieldType::GeoPolygon:
            return "'ST_Polygon', 'ST_MultiPolygon'";
        default:
            return {};
    }
}

bool is_not_null(const FieldDefinition& field) {
    return field.required && !field.auto_id.value_or(false) && field.field_type != FieldType::Uid &&
           field.field_type != FieldType::AutoIncrement;
}

bool is_closed_select(const FieldDefinition& field) {
    return field.field_type == FieldType::Select && !field.allow_new_options.value_or(false) && field.options &&
           !field.options->empty();
}

Result<std::string> select_check(const FieldDefinition& field, const std::string& column,
                                 const QuoteLiteral& quote_literal) {
    std::vector<std::string> literals;
    for (const auto& option : *field.options) {
        auto literal = quote_literal(option);
        if (!literal)
            return std::unexpected(AppError::bad_request(
                fmt::format("Option {} of field '{}' cannot be stored: {}", text::debug_quote(option), field.name,
                            literal.error().message())));
        literals.push_back(std::move(*literal));
    }
    return fmt::format("CHECK ({} IN ({}))", column, fmt::join(literals, ", "));
}

// The constraints of a field's column in CREATE TABLE: NOT NULL first, then
// at most one kind-specific one. A reference field's column is UUID whatever
// its kind, so it takes none of the kind-specific ones.
Result<std::vector<std::string>> column_constraints(const FieldDefinition& field, const std::string& column,
                                                    const QuoteLiteral& quote_literal) {
    std::vector<std::string> constraints;
    if (is_not_null(field)) constraints.emplace_back("NOT NULL");
    if (is_reference_field(field)) return constraints;
    if (is_closed_select(field)) {
        constraints.push_back(TRY(select_check(field, column, quote_literal)));
    } else if (field.field_type == FieldType::Uid) {
        constraints.emplace_back("DEFAULT gen_random_uuid()");
    } else if (field.field_type == FieldType::Rating) {
        std::uint32_t maximum = field.validation && field.validation->rating_max ? *field.validation->rating_max : 5;
        constraints.push_back(fmt::format("CHECK ({0} >= 0 AND {0} <= {1})", column, maximum));
    } else if (auto types = geometry_types(field.field_type); !types.empty()) {
        constraints.push_back(fmt::format("CHECK ({0} IS NULL OR ST_GeometryType({0}) IN ({1}))", column, types));
    }
    return constraints;
}

// PostgreSQL takes NUMERIC precisions of 1 to 1000 and scales up to 1000.
Result<void> check_column_type(const FieldDefinition& field) {
    bool is_numeric = field.field_type == FieldType::Decimal || field.field_type == FieldType::Currency;
    if (!is_numeric || is_reference_field(field) || !field.validation) return {};
    auto precision = field.validation->precision.value_or(12);
    auto scale = field.validation->scale.value_or(2);
    if (precision < 1 || precision > 1000 || scale > 1000)
        return std::unexpected(AppError::bad_request(fmt::format(
            "Field '{}' has a precision or scale that cannot be stored (precision {}, scale {})", field.name,
            precision, scale)));
    return {};
}

Result<std::string> checked_column_name(const FieldDefinition& field) {
    auto column = sanitize_column_name(field.name);
    if (column.empty())
        return std::unexpected(AppError::bad_request("A field with an empty name cannot have a column"));
    TRY(check_column_type(field));
    return column;
}

}  // namespace

QuoteLiteral literal_quoter(db::Connection& connection) {
    return [&connection](std::string_view text) { return connection.escape_literal(text); };
}

NativeTable table_name_for(const Uuid& entity_type_id) {
    return NativeTable::for_entity_type(entity_type_id);
}

std::string sanitize_column_name(std::string_view field_name) {
    std::string column;
    for (std::size_t offset = 0; offset < field_name.size();) {
        char32_t code = to_lower(decode_utf8(field_name, offset));
        if (is_alphanumeric(code)) {
            text::append_utf8(column, code);
        } else {
            column += '_';
        }
    }
    if (column.empty()) return column;
    if ((column.front() >= '0' && column.front() <= '9') || is_system_column(column)) column.insert(0, "f_");
    return std::string(text::truncate_utf8(column, kMaxIdentifierBytes));
}

std::string sql_type_for_field(const FieldDefinition& field) {
    if (is_reference_field(field)) return "UUID";
    switch (field.field_type) {
        case FieldType::Number:
        case FieldType::Percentage:
            return "DOUBLE PRECISION";
        case FieldType::Integer:
        case FieldType::Rating:
            return "INTEGER";
        case FieldType::Decimal:
        case FieldType::Currency: {
            std::uint32_t precision = 12, scale = 2;
            if (field.validation) {
                precision = field.validation->precision.value_or(12);
                scale = field.validation->scale.value_or(2);
            }
            return fmt::format("NUMERIC({}, {})", precision, scale);
        }
        case FieldType::Boolean:
            return "BOOLEAN";
        case FieldType::Date:
            return "DATE";
        case FieldType::Datetime:
            return "TIMESTAMPTZ";
        case FieldType::Time:
            return "TIME";
        case FieldType::Duration:
            return "INTERVAL";
        case FieldType::Uid:
            return "UUID";
        case FieldType::AutoIncrement:
            return "BIGINT";
        case FieldType::Json:
            return "JSONB";
        case FieldType::MultiSelect:
        case FieldType::Tags:
            return "TEXT[]";
        case FieldType::Range:
            return "NUMRANGE";
        case FieldType::GeoPoint:
        case FieldType::GeoLine:
        case FieldType::GeoPolygon:
            return "geometry(Geometry,4326)";
        default:
            return "TEXT";
    }
}

Result<std::vector<std::string>> create_table_sql(const NativeTable& table, const FieldDefinitions& fields,
                                                  const QuoteLiteral& quote_literal) {
    std::vector<std::string> lines = {"    row_id UUID PRIMARY KEY DEFAULT gen_random_uuid()",
                                      "    user_id UUID NOT NULL"};
    std::map<std::string, std::string> field_by_column;
    for (const auto& field : fields) {
        if (is_default_column(field)) continue;
        auto column = TRY(checked_column_name(field));
        if (auto [existing, is_new] = field_by_column.emplace(column, field.name); !is_new)
            return std::unexpected(AppError::bad_request(fmt::format(
                "Fields '{}' and '{}' would share the column '{}'", existing->second, field.name, column)));
        auto quoted = db::quote_ident(column);
        auto constraints = TRY(column_constraints(field, quoted, quote_literal));
        auto line = fmt::format("    {} {}", quoted, sql_type_for_field(field));
        if (!constraints.empty()) line += fmt::format(" {}", fmt::join(constraints, " "));
        lines.push_back(std::move(line));
    }
    for (auto line : {"    field_metadata JSONB NOT NULL DEFAULT '{}'", "    document TEXT",
                      "    source TEXT NOT NULL DEFAULT 'user'", "    created_at TIMESTAMPTZ NOT NULL DEFAULT now()",
                      "    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()"})
        lines.emplace_back(line);

    const auto& name = table.name();
    return std::vector<std::string>{
        fmt::format("CREATE TABLE {} (\n{}\n)", name, fmt::join(lines, ",\n")),
        // The user's rows newest first, by creation or by change: the pages
        // the table view and row queries ask for most are read off these in
        // order instead of sorting the whole table; user_id leads both, so
        // they also serve every statement limited to one user.
        fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_created ON {0} (user_id, created_at DESC, row_id)", name),
        fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_updated ON {0} (user_id, updated_at DESC, row_id)", name),
        fmt::format("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'set_updated_at' AND "
                    "tgrelid = '{0}'::regclass) THEN CREATE TRIGGER set_updated_at BEFORE UPDATE ON {0} FOR EACH "
                    "ROW EXECUTE FUNCTION trigger_set_updated_at(); END IF; END $$",
                    name),
    };
}

Result<std::string> column_definition(const NativeTable& table, const FieldDefinition& field) {
    auto column = TRY(checked_column_name(field));
    return fmt::format("ALTER TABLE {} ADD COLUMN IF NOT EXISTS {} {};", table.name(), db::quote_ident(column),
                       sql_type_for_field(field));
}

std::string foreign_key_name(const NativeTable& table, std::string_view column) {
    auto name = fmt::format("fk_{}_{}", table.name(), column);
    if (name.size() <= kMaxIdentifierBytes) return name;
    auto digest = hash::to_hex(hash::sha256(name)).substr(0, 8);
    auto prefix = fmt::format("fk_{}_", table.name());
    auto room = kMaxIdentifierBytes - prefix.size() - 1 - digest.size();
    return fmt::format("{}{}_{}", prefix, text::truncate_utf8(column, room), digest);
}

std::vector<std::string> add_constraint_sql(const NativeTable& table, const FieldDefinitions& fields,
                                            const std::map<Uuid, NativeTable>& target_tables) {
    std::vector<std::string> statements;
    for (const auto& field : fields) {
        if (!is_reference_field(field) || is_default_column(field)) continue;
        auto target = target_tables.find(*field.reference_entity_type_id);
        if (target == target_tables.end()) continue;
        auto column = sanitize_column_name(field.name);
        if (column.empty()) continue;
        auto constraint = foreign_key_name(table, column);
        // The constraint name sits inside a string literal of the guard and as
        // an identifier of the ALTER; it is built from a checked table name and
        // a sanitized column, so it holds no quote of either kind.
        statements.push_back(fmt::format(
            "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = '{0}') THEN ALTER TABLE {1} "
            "ADD CONSTRAINT {2} FOREIGN KEY ({3}) REFERENCES {4}(row_id) ON DELETE SET NULL; END IF; END $$;",
            constraint, table.name(), db::quote_ident(constraint), db::quote_ident(column), target->second.name()));
    }
    return statements;
}

std::string drop_column_sql(const NativeTable& table, std::string_view column) {
    return fmt::format("ALTER TABLE {} DROP COLUMN IF EXISTS {};", table.name(), db::quote_ident(column));
}

std::string drop_table_sql(const NativeTable& table) {
    return fmt::format("DROP TABLE IF EXISTS {} CASCADE;", table.name());
}

FieldDiff diff_field_definitions(const FieldDefinitions& old_fields, const FieldDefinitions& new_fields) {
    std::set<std::string_view> old_names, new_names;
    for (const auto& field : old_fields) old_names.insert(field.name);
    for (const auto& field : new_fields) new_names.insert(field.name);
    FieldDiff diff;
    for (const auto& field : new_fields)
        if (!is_default_column(field) && !old_names.contains(field.name)) diff.added.push_back(field);
    for (const auto& field : old_fields)
        if (!is_default_column(field) && !new_names.contains(field.name)) diff.removed.push_back(field.name);
    return diff;
}

std::vector<std::string> columns_to_drop(const FieldDefinitions& old_fields, const FieldDefinitions& new_fields) {
    std::set<std::string> kept;
    for (const auto& field : new_fields)
        if (!is_default_column(field)) kept.insert(sanitize_column_name(field.name));
    std::vector<std::string> columns;
    for (const auto& name : diff_field_definitions(old_fields, new_fields).removed) {
        auto column = sanitize_column_name(name);
        if (column.empty() || kept.contains(column) || std::ranges::find(columns, column) != columns.end()) continue;
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace orvel_backend::services::ddl_builder
