#include "tools/entities/tool_query_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace orvel_backend::entity_tools::query_language {
namespace {

using services::row_filter::Comparison;
using Json = nlohmann::json;

enum class TokenKind { Identifier, QuotedIdentifier, String, Number, Symbol, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
};

AppError syntax_error(std::string_view what) {
    return AppError::bad_request(std::string(what));
}

Result<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto is_ident_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto is_ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (is_ident_start(c)) {
            auto start = i;
            while (i < text.size() && is_ident_char(text[i])) ++i;
            tokens.push_back({TokenKind::Identifier, std::string(text.substr(start, i - start))});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            auto start = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            if (i + 1 < text.size() && text[i] == '.' &&
                std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                ++i;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            }
            tokens.push_back({TokenKind::Number, std::string(text.substr(start, i - start))});
        } else if (c == '\'' || c == '"') {
            // Doubled quotes stand for one, as in SQL.
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return std::unexpected(syntax_error("unterminated quoted text"));
            tokens.push_back({c == '\'' ? TokenKind::String : TokenKind::QuotedIdentifier, std::move(value)});
        } else {
            static constexpr std::array<std::string_view, 6> kLong = {"->>", "::", "<=", ">=", "<>", "!="};
            bool matched = false;
            for (auto symbol : kLong) {
                if (text.substr(i).starts_with(symbol)) {
                    tokens.push_back({TokenKind::Symbol, std::string(symbol)});
                    i += symbol.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            if (std::string_view("=<>(),*-").find(c) == std::string_view::npos)
                return std::unexpected(syntax_error(fmt::format("unexpected character '{}'", c)));
            tokens.push_back({TokenKind::Symbol, std::string(1, c)});
            ++i;
        }
    }
    tokens.push_back({TokenKind::End, {}});
    return tokens;
}

// Words of the language; a field with one of these names is written in
// double quotes.
bool is_keyword(std::string_view word) {
    static constexpr std::array<std::string_view, 18> kKeywords = {
        "and",  "or",    "not", "is",   "null",  "in",    "like", "ilike",  "between",
        "true", "false", "asc", "desc", "nulls", "first", "last", "filter", "where"};
    auto lowered = text::to_lower_ascii(word);
    for (auto keyword : kKeywords)
        if (lowered == keyword) return true;
    return lowered == "distinct";
}

// The SQL type a cast may name, by the names the model may use.
std::optional<std::string_view> cast_type(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kCasts = {{
        {"numeric", "numeric"},
        {"decimal", "numeric"},
        {"int", "integer"},
        {"integer", "integer"},
        {"int4", "integer"},
        {"bigint", "bigint"},
        {"int8", "bigint"},
        {"float", "double precision"},
        {"float8", "double precision"},
        {"real", "double precision"},
        {"double", "double precision"},
        {"date", "date"},
        {"timestamp", "timestamp"},
        {"timestamptz", "timestamptz"},
        {"boolean", "boolean"},
        {"bool", "boolean"},
        {"text", "text"},
    }};
    auto lowered = text::to_lower_ascii(name);
    for (auto [alias, type] : kCasts)
        if (lowered == alias) return type;
    return std::nullopt;
}

struct Operand {
    bool is_field = false;
    std::string field;
    std::optional<std::string_view> cast;
    Json literal;

    static Operand of_field(std::string name) {
        Operand operand;
        operand.is_field = true;
        operand.field = std::move(name);
        return operand;
    }
    static Operand of_literal(Json value) {
        Operand operand;
        operand.literal = std::move(value);
        return operand;
    }
};

class Parser {
public:
    Parser(std::vector<Token> tokens, RowSource& source) : tokens_(std::move(tokens)), source_(source) {}

    Result<std::string> condition() { return or_expression(); }

    Result<std::string> order_by() {
        std::vector<std::string> keys;
        do {
            auto operand = TRY(this->operand());
            if (!operand.is_field) return std::unexpected(syntax_error("a sort key must name a field"));
            auto key = operand.cast ? TRY(cast_expression(operand)) : TRY(source_.field(operand.field)).typed;
            if (keyword("asc")) {
                key += " ASC";
            } else if (keyword("desc")) {
                key += " DESC";
            }
            if (keyword("nulls")) {
                if (keyword("first"))
                    key += " NULLS FIRST";
                else if (keyword("last"))
                    key += " NULLS LAST";
                else
                    return std::unexpected(syntax_error("NULLS must be followed by FIRST or LAST"));
            }
            keys.push_back(std::move(key));
        } while (symbol(","));
        TRY(expect_end());
        return fmt::format("{}", fmt::join(keys, ", "));
    }

    Result<std::string> aggregation() {
        const auto& name = peek();
        if (name.kind != TokenKind::Identifier)
            return std::unexpected(
                syntax_error("the aggregation must be COUNT, SUM, AVG, MIN or MAX of a field"));
        auto function = text::to_lower_ascii(name.text);
        static constexpr std::array<std::string_view, 5> kFunctions = {"count", "sum", "avg", "min", "max"};
        if (std::ranges::find(kFunctions, function) == kFunctions.end())
            return std::unexpected(syntax_error(
                fmt::format("unknown aggregate function '{}'; use COUNT, SUM, AVG, MIN or MAX", name.text)));
        ++position_;
        TRY(expect_symbol("("));
        std::string argument;
        bool distinct = keyword("distinct");
        if (!distinct && symbol("*")) {
            if (function != "count") return std::unexpected(syntax_error("only COUNT takes *"));
            argument.push_back('*');
        } else {
            auto operand = TRY(this->operand());
            if (!operand.is_field) return std::unexpected(syntax_error("an aggregate must name a field"));
            if (operand.cast) {
                argument = TRY(cast_expression(operand));
            } else {
                auto sql = TRY(source_.field(operand.field));
                // Sums and averages are of numbers whatever the storage keeps.
                argument = function == "count"                        ? sql.text
                           : (function == "sum" || function == "avg") ? sql.numeric
                                                                      : sql.typed;
            }
            if (distinct) argument = "DISTINCT " + argument;
        }
        TRY(expect_symbol(")"));
        std::string upper = function;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto sql = fmt::format("{}({})", upper, argument);
        if (keyword("filter")) {
            TRY(expect_symbol("("));
            if (!keyword("where"))
                return std::unexpected(syntax_error("FILTER must be followed by (WHERE ...)"));
            auto condition = TRY(or_expression());
            TRY(expect_symbol(")"));
            sql += fmt::format(" FILTER (WHERE {})", condition);
        }
        TRY(expect_end());
        return sql;
    }

    Result<std::string> group_field() {
        auto operand = TRY(this->operand());
        if (!operand.is_field || operand.cast)
            return std::unexpected(syntax_error("group_by must be one field name"));
        TRY(expect_end());
        return TRY(source_.field(operand.field)).text;
    }

    Result<void> expect_end() {
        if (peek().kind != TokenKind::End)
            return std::unexpected(syntax_error(fmt::format("unexpected '{}'", peek().text)));
        return {};
    }

private:
    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
    }
    bool symbol(std::string_view text) {
        if (peek().kind == TokenKind::Symbol && peek().text == text) {
            ++position_;
            return true;
        }
        return false;
    }
    bool keyword(std::string_view word) {
        if (peek().kind == TokenKind::Identifier && text::to_lower_ascii(peek().text) == word) {
            ++position_;
            return true;
        }
        return false;
    }
    Result<void> expect_symbol(std::string_view text) {
        if (!symbol(text))
            return std::unexpected(syntax_error(fmt::format("expected '{}' before '{}'", text, peek().text)));
        return {};
    }

    Result<std::string> or_expression() {
        std::vector<std::string> parts = {TRY(and_expression())};
        while (keyword("or")) parts.push_back(TRY(and_expression()));
        if (parts.size() == 1) return parts.front();
        return fmt::format("({})", fmt::join(parts, " OR "));
    }
    Result<std::string> and_expression() {
        std::vector<std::string> parts = {TRY(not_expression())};
        while (keyword("and")) parts.push_back(TRY(not_expression()));
        if (parts.size() == 1) return parts.front();
        return fmt::format("({})", fmt::join(parts, " AND "));
    }
    Result<std::string> not_expression() {
        if (keyword("not")) return fmt::format("(NOT {})", TRY(not_expression()));
        if (++depth_ > kMaxDepth) return std::unexpected(syntax_error("the condition is nested too deeply"));
        auto result = primary();
        --depth_;
        return result;
    }
    Result<std::string> primary() {
        // "(" opens either a group of conditions or a cast field: (score)::numeric.
        if (peek().kind == TokenKind::Symbol && peek().text == "(" && !starts_cast_field()) {
            ++position_;
            auto inner = TRY(or_expression());
            TRY(expect_symbol(")"));
            return fmt::format("({})", inner);
        }
        return comparison();
    }

    bool starts_cast_field() const {
        std::size_t ahead = 1;
        if (peek(ahead).kind == TokenKind::QuotedIdentifier) {
            ahead += 1;
        } else if (peek(ahead).kind == TokenKind::Identifier && peek(ahead + 1).text == "->>") {
            ahead += 3;
        } else if (peek(ahead).kind == TokenKind::Identifier && !is_keyword(peek(ahead).text)) {
            ahead += 1;
        } else {
            return false;
        }
        return peek(ahead).text == ")" && peek(ahead + 1).text == "::";
    }

    Result<std::string> field_name() {
        const auto& token = peek();
        if (token.kind == TokenKind::QuotedIdentifier) {
            ++position_;
            return token.text;
        }
        if (token.kind == TokenKind::Identifier && !is_keyword(token.text)) {
            ++position_;
            if (text::to_lower_ascii(token.text) == "data" && symbol("->>")) {
                if (peek().kind != TokenKind::String)
                    return std::unexpected(syntax_error("data->> must be followed by a quoted field name"));
                return tokens_[position_++].text;
            }
            return token.text;
        }
        return std::unexpected(syntax_error(fmt::format("expected a field name before '{}'", token.text)));
    }

    Result<std::optional<std::string_view>> optional_cast() {
        if (!symbol("::")) return std::optional<std::string_view>();
        if (peek().kind != TokenKind::Identifier)
            return std::unexpected(syntax_error("expected a type after ::"));
        auto name = tokens_[position_++].text;
        if (text::to_lower_ascii(name) == "double") keyword("precision");
        auto type = cast_type(name);
        if (!type) return std::unexpected(syntax_error(fmt::format("unsupported cast to '{}'", name)));
        return type;
    }

    Result<Operand> operand() {
        const auto& token = peek();
        if (token.kind == TokenKind::Symbol && token.text == "(") {
            ++position_;
            auto operand = Operand::of_field(TRY(field_name()));
            TRY(expect_symbol(")"));
            operand.cast = TRY(optional_cast());
            return operand;
        }
        if (token.kind == TokenKind::String) {
            ++position_;
            return Operand::of_literal(token.text);
        }
        bool negative = symbol("-");
        if (peek().kind == TokenKind::Number) {
            std::string text = tokens_[position_++].text;
            if (negative) text.insert(text.begin(), '-');
            auto number = Json::parse(text, nullptr, false);
            if (number.is_discarded()) return std::unexpected(syntax_error("unreadable number"));
            return Operand::of_literal(number);
        }
        if (negative) return std::unexpected(syntax_error("'-' must be followed by a number"));
        if (keyword("true")) return Operand::of_literal(true);
        if (keyword("false")) return Operand::of_literal(false);
        if (keyword("null")) return Operand::of_literal(nullptr);
        auto operand = Operand::of_field(TRY(field_name()));
        operand.cast = TRY(optional_cast());
        return operand;
    }

    Result<std::string> value_text(const Operand& operand) {
        if (operand.cast) return cast_expression(operand);
        return TRY(source_.field(operand.field)).text;
    }

    Result<std::string> cast_expression(const Operand& operand) {
        auto sql = TRY(source_.field(operand.field));
        return fmt::format("({})::{}", sql.text, *operand.cast);
    }

    std::string bind_literal(const Json& literal, std::optional<std::string_view> cast) {
        auto text = literal.is_string() ? literal.get<std::string>() : literal.dump();
        auto placeholder = source_.bind(db::to_param(text));
        return fmt::format("{}::{}", placeholder, cast.value_or("text"));
    }

    Result<std::string> comparison() {
        auto left = TRY(operand());
        bool negated = false;
        if (keyword("is")) {
            negated = keyword("not");
            if (!keyword("null")) return std::unexpected(syntax_error("IS must be followed by [NOT] NULL"));
            if (!left.is_field) return std::unexpected(syntax_error("IS NULL needs a field"));
            return fmt::format("({} IS {}NULL)", TRY(value_text(left)), negated ? "NOT " : "");
        }
        negated = keyword("not");
        if (keyword("in")) return TRY(in_list(left, negated));
        if (keyword("between")) {
            auto low = TRY(operand());
            if (!keyword("and")) return std::unexpected(syntax_error("BETWEEN needs AND"));
            auto high = TRY(operand());
            auto range =
                fmt::format("({} AND {})", TRY(compare(left, ">=", low)), TRY(compare(left, "<=", high)));
            return negated ? fmt::format("(NOT {})", range) : range;
        }
        for (auto [word, sql] : {std::pair{"like", "LIKE"}, std::pair{"ilike", "ILIKE"}}) {
            if (!keyword(word)) continue;
            auto pattern = TRY(operand());
            if (!left.is_field || pattern.is_field || !pattern.literal.is_string())
                return std::unexpected(
                    syntax_error(fmt::format("{} compares a field with a quoted pattern", sql)));
            return fmt::format("({} {}{} {})", TRY(value_text(left)), negated ? "NOT " : "", sql,
                               source_.bind(db::to_param(pattern.literal.get<std::string>())));
        }
        if (negated)
            return std::unexpected(syntax_error("NOT must be followed by IN, LIKE, ILIKE or BETWEEN"));
        static constexpr std::array<std::string_view, 7> kOperators = {"=", "!=", "<>", "<", "<=", ">", ">="};
        const auto& op = peek();
        if (op.kind != TokenKind::Symbol || std::ranges::find(kOperators, op.text) == kOperators.end())
            return std::unexpected(
                syntax_error(fmt::format("expected a comparison operator before '{}'", op.text)));
        ++position_;
        auto right = TRY(operand());
        return compare(left, op.text == "!=" ? "<>" : op.text, right);
    }

    Result<std::string> in_list(const Operand& left, bool negated) {
        TRY(expect_symbol("("));
        std::vector<std::string> options;
        do options.push_back(TRY(compare(left, "=", TRY(operand()))));
        while (symbol(","));
        TRY(expect_symbol(")"));
        auto any = fmt::format("({})", fmt::join(options, " OR "));
        return negated ? fmt::format("(NOT {})", any) : any;
    }

    static std::string_view flipped(std::string_view op) {
        if (op == "<") return ">";
        if (op == ">") return "<";
        if (op == "<=") return ">=";
        if (op == ">=") return "<=";
        return op;
    }

    Result<std::string> compare(Operand left, std::string_view op, Operand right) {
        if (!left.is_field && right.is_field) {
            std::swap(left, right);
            op = flipped(op);
        }
        if (!left.is_field) return std::unexpected(syntax_error("a comparison must name a field"));
        if (right.is_field)
            return fmt::format("({} {} {})", TRY(value_text(left)), op, TRY(value_text(right)));
        if (right.literal.is_null())
            return std::unexpected(syntax_error("compare with NULL through IS [NOT] NULL"));
        if (left.cast)
            return fmt::format("({} {} {})", TRY(cast_expression(left)), op,
                               bind_literal(right.literal, left.cast));
        // A bare field compares by its own kind, as the row filters of the
        // table view do: numbers as numbers, dates as dates, text as text.
        static constexpr std::array<std::pair<std::string_view, Comparison>, 6> kComparisons = {{
            {"=", Comparison::Equals},
            {"<>", Comparison::NotEquals},
            {">", Comparison::Greater},
            {">=", Comparison::GreaterOrEqual},
            {"<", Comparison::Less},
            {"<=", Comparison::LessOrEqual},
        }};
        for (auto [text, comparison] : kComparisons)
            if (op == text)
                return services::row_filter::compile_comparison(source_, left.field, comparison,
                                                                right.literal);
        return std::unexpected(syntax_error(fmt::format("unknown operator '{}'", op)));
    }

    static constexpr int kMaxDepth = 64;
    std::vector<Token> tokens_;
    RowSource& source_;
    std::size_t position_ = 0;
    int depth_ = 0;
};

bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

Result<std::optional<std::string>> compile_where(std::string_view text, RowSource& source) {
    if (is_blank(text)) return std::optional<std::string>();
    Parser parser(TRY(tokenize(text)), source);
    auto condition = TRY(parser.condition());
    TRY(parser.expect_end());
    return std::optional<std::string>(std::move(condition));
}

Result<std::string> compile_order_by(std::string_view text, RowSource& source) {
    Parser parser(TRY(tokenize(text)), source);
    return parser.order_by();
}

Result<std::string> compile_aggregation(std::string_view text, RowSource& source) {
    Parser parser(TRY(tokenize(text)), source);
    return parser.aggregation();
}

Result<std::string> compile_group_field(std::string_view text, RowSource& source) {
    Parser parser(TRY(tokenize(text)), source);
    return parser.group_field();
}

}  // namespace orvel_backend::entity_tools::query_language
