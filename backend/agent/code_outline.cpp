#include "agent/code_outline.hpp"

#include <tree_sitter/api.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "files/symbol_catalog_service.hpp"

extern "C" {
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_typescript(void);
}

namespace orvel_backend::agent::code_outline {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::agent::code_outline";

enum class Family { Rust, Go, Python, Script, Java };

struct Grammar {
    std::string_view name;
    const TSLanguage* (*language)();
    Family family;
};

constexpr std::array kGrammars = {
    Grammar{"go", tree_sitter_go, Family::Go},
    Grammar{"java", tree_sitter_java, Family::Java},
    Grammar{"javascript", tree_sitter_javascript, Family::Script},
    Grammar{"python", tree_sitter_python, Family::Python},
    Grammar{"rust", tree_sitter_rust, Family::Rust},
    Grammar{"tsx", tree_sitter_tsx, Family::Script},
    Grammar{"typescript", tree_sitter_typescript, Family::Script},
};

const Grammar& grammar_named(std::string_view name) {
    return *std::ranges::find(kGrammars, name, &Grammar::name);
}

// What an extension selects: the grammar and whether the TypeScript-only
// declarations (enum, interface, type alias) count.
struct Choice {
    const Grammar* grammar = nullptr;
    bool has_typescript_declarations = false;
};

std::optional<Choice> choose(std::string_view extension) {
    struct Row {
        std::string_view extension;
        std::string_view grammar;
        bool has_typescript_declarations;
    };
    static constexpr Row kTable[] = {
        {"rs", "rust", false},        {"go", "go", false},          {"py", "python", false},
        {"ts", "typescript", true},   {"tsx", "tsx", true},         {"js", "javascript", false},
        {"jsx", "javascript", false}, {"mjs", "javascript", false}, {"cjs", "javascript", false},
        {"java", "java", false},
    };
    for (const auto& row : kTable)
        if (row.extension == extension)
            return Choice{&grammar_named(row.grammar), row.has_typescript_declarations};
    return std::nullopt;
}

bool is_accepted(std::uint32_t version) {
    return version >= TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION && version <= TREE_SITTER_LANGUAGE_VERSION;
}

// One parse: owns the parser and the tree, freed together.
class Parse {
public:
    Parse(std::string_view text, const Grammar& grammar) : parser_(ts_parser_new(), ts_parser_delete) {
        if (!ts_parser_set_language(parser_.get(), grammar.language())) return;
        tree_.reset(ts_parser_parse_string(parser_.get(), nullptr, text.data(),
                                           static_cast<std::uint32_t>(text.size())));
    }
    bool has_tree() const { return tree_ != nullptr; }
    TSNode root() const { return ts_tree_root_node(tree_.get()); }

private:
    std::unique_ptr<TSParser, void (*)(TSParser*)> parser_;
    std::unique_ptr<TSTree, void (*)(TSTree*)> tree_{nullptr, ts_tree_delete};
};

std::string_view kind_of(TSNode node) {
    return ts_node_type(node);
}

// All direct children, anonymous ones included, with the field each sits in.
struct Child {
    TSNode node;
    std::string_view field;
};

std::vector<Child> children_of(TSNode node) {
    std::vector<Child> children;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            const char* field = ts_tree_cursor_current_field_name(&cursor);
            children.push_back({ts_tree_cursor_current_node(&cursor), field ? field : ""});
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return children;
}

std::vector<TSNode> nodes_of(TSNode node) {
    std::vector<TSNode> nodes;
    for (const auto& child : children_of(node)) nodes.push_back(child.node);
    return nodes;
}

std::vector<TSNode> field_nodes(TSNode node, std::string_view field) {
    std::vector<TSNode> nodes;
    for (const auto& child : children_of(node))
        if (child.field == field) nodes.push_back(child.node);
    return nodes;
}

std::optional<TSNode> field_node(TSNode node, std::string_view field) {
    TSNode found = ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
    if (ts_node_is_null(found)) return std::nullopt;
    return found;
}

constexpr std::string_view kQuotes = "\"'`";

std::string_view trim_quotes(std::string_view text) {
    auto first = text.find_first_not_of(kQuotes);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kQuotes) - first + 1);
}

std::string_view trim_leading_space(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Node texts are slices of the source; a slice that is not UTF-8 counts as
// absent, and so does an empty name.
class Source {
public:
    explicit Source(std::string_view text) : text_(text) {}

    std::optional<std::string_view> text(TSNode node) const {
        auto start = ts_node_start_byte(node);
        auto end = std::min<std::size_t>(ts_node_end_byte(node), text_.size());
        if (start > end) return std::nullopt;
        auto slice = text_.substr(start, end - start);
        if (!text::is_valid_utf8(slice)) return std::nullopt;
        return slice;
    }

    std::optional<std::string_view> field_text(TSNode node, std::string_view field) const {
        auto child = field_node(node, field);
        return child ? text(*child) : std::nullopt;
    }

    std::optional<std::string> name(TSNode node) const {
        auto name = field_text(node, "name");
        if (!name || name->empty()) return std::nullopt;
        return std::string(*name);
    }

    std::string_view whole() const { return text_; }

private:
    std::string_view text_;
};

// ---- outline_file ---------------------------------------------------------

bool extends_range(std::string_view kind) {
    return kind.find("comment") != std::string_view::npos || kind == "decorator" || kind == "attribute_item";
}

std::string_view java_type_label_of(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"class_declaration", "class"},
        {"interface_declaration", "interface"},
        {"enum_declaration", "enum"},
        {"record_declaration", "record"},
        {"annotation_type_declaration", "@interface"},
    };
    for (const auto& [node_kind, label] : kTypes)
        if (node_kind == kind) return label;
    return {};
}

class Outliner {
public:
    Outliner(const Source& source, bool has_typescript_declarations)
        : source_(source), has_typescript_declarations_(has_typescript_declarations) {}

    std::vector<OutlineSymbol> take() { return std::move(symbols_); }

    // The range starts at the comments, decorators and attributes directly
    // above the range node (a blank line ends them).
    void add(TSNode range_node, std::string name, std::string_view kind) {
        TSNode first = range_node;
        for (;;) {
            TSNode previous = ts_node_prev_sibling(first);
            if (ts_node_is_null(previous) || !extends_range(kind_of(previous))) break;
            auto first_row = ts_node_start_point(first).row;
            auto previous_row = ts_node_end_point(previous).row;
            if (first_row > previous_row && first_row - previous_row > 1) break;
            first = previous;
        }
        symbols_.push_back({std::move(name), std::string(kind), ts_node_start_point(first).row + 1ull,
                            ts_node_end_point(range_node).row + 1ull, ts_node_start_byte(first),
                            ts_node_end_byte(range_node)});
    }

    void rust(TSNode parent, const std::optional<std::string>& impl_type) {
        static constexpr std::pair<std::string_view, std::string_view> kItems[] = {
            {"mod_item", "mod"},       {"enum_item", "enum"},     {"type_item", "type"},
            {"union_item", "union"},   {"trait_item", "trait"},   {"const_item", "const"},
            {"struct_item", "struct"}, {"static_item", "static"}, {"macro_definition", "macro"},
        };
        for (TSNode node : nodes_of(parent)) {
            auto kind = kind_of(node);
            if (kind == "impl_item") {
                auto body = field_node(node, "body");
                if (body) rust(*body, impl_type_name(node));
                continue;
            }
            auto name = source_.name(node);
            if (!name) continue;
            if (kind == "function_item") {
                add(node, impl_type ? *impl_type + "::" + *name : *name, "fn");
                continue;
            }
            auto item =
                std::ranges::find(kItems, kind, &std::pair<std::string_view, std::string_view>::first);
            if (item != std::end(kItems)) add(node, *name, item->second);
        }
    }

    std::string impl_type_name(TSNode impl) const {
        auto type = source_.field_text(impl, "type");
        return type && !type->empty() ? std::string(*type) : std::string("?");
    }

    void go(TSNode root) {
        for (TSNode node : nodes_of(root)) {
            auto kind = kind_of(node);
            if (kind == "type_declaration") {
                for (TSNode spec : nodes_of(node))
                    if (kind_of(spec) == "type_spec")
                        if (auto name = source_.name(spec)) add(node, *name, "type");
            } else if (kind == "function_declaration" || kind == "method_declaration") {
                if (auto name = source_.name(node)) add(node, *name, "func");
            }
        }
    }

    void python(TSNode root) {
        for (TSNode node : nodes_of(root)) python_definition(node, node);
    }

    void python_definition(TSNode node, TSNode range_node) {
        auto kind = kind_of(node);
        if (kind == "decorated_definition") {
            if (auto definition = field_node(node, "definition")) python_definition(*definition, range_node);
            return;
        }
        std::string_view label = kind == "class_definition"      ? "class"
                                 : kind == "function_definition" ? "def"
                                                                 : "";
        if (label.empty()) return;
        if (auto name = source_.name(node)) add(range_node, *name, label);
    }

    void script(TSNode root) {
        for (TSNode node : nodes_of(root)) script_statement(node, std::nullopt);
    }

    void script_statement(TSNode node, std::optional<TSNode> wrapper) {
        auto kind = kind_of(node);
        TSNode range_node = wrapper.value_or(node);
        if (kind == "export_statement") {
            if (auto declaration = field_node(node, "declaration")) {
                script_statement(*declaration, node);
                return;
            }
            for (TSNode child : nodes_of(node))
                if (ts_node_is_named(child) && kind_of(child) != "export") script_statement(child, node);
            return;
        }
        if (kind == "lexical_declaration" || kind == "variable_declaration") {
            for (TSNode declarator : nodes_of(node)) {
                if (kind_of(declarator) != "variable_declarator") continue;
                if (auto name = source_.name(declarator))
                    add(range_node, *name, holds_function(declarator) ? "function" : "const");
            }
            return;
        }
        auto label = script_label(kind);
        if (label.empty()) return;
        if (auto name = source_.name(node)) add(range_node, *name, label);
    }

    std::string_view script_label(std::string_view kind) const {
        if (kind == "class_declaration" || kind == "abstract_class_declaration") return "class";
        if (kind == "function_declaration" || kind == "generator_function_declaration") return "function";
        if (!has_typescript_declarations_) return {};
        if (kind == "enum_declaration") return "enum";
        if (kind == "interface_declaration") return "interface";
        if (kind == "type_alias_declaration") return "type";
        return {};
    }

    static bool holds_function(TSNode declarator) {
        auto value = field_node(declarator, "value");
        if (!value) return false;
        auto kind = kind_of(*value);
        return kind == "function" || kind == "arrow_function" || kind == "function_expression";
    }

    void java(TSNode parent, const std::string& outer) {
        for (TSNode node : nodes_of(parent)) {
            auto kind = kind_of(node);
            auto type_label = java_type_label_of(kind);
            bool is_member = kind == "method_declaration" || kind == "constructor_declaration";
            if (type_label.empty() && !is_member) continue;
            auto name = source_.name(node);
            if (!name) continue;
            auto full = outer.empty() ? *name : outer + "::" + *name;
            if (is_member) {
                add(node, full, kind == "method_declaration" ? "method" : "constructor");
                continue;
            }
            add(node, full, type_label);
            if (auto body = field_node(node, "body")) java(*body, full);
        }
    }

private:
    const Source& source_;
    bool has_typescript_declarations_;
    std::vector<OutlineSymbol> symbols_;
};

// The outliner and the summariser walk a tree by the same rules per family.
template <class Walker>
void walk_by_family(Walker& walker, Family family, TSNode root) {
    switch (family) {
        case Family::Rust:
            walker.rust(root, std::nullopt);
            break;
        case Family::Go:
            walker.go(root);
            break;
        case Family::Python:
            walker.python(root);
            break;
        case Family::Script:
            walker.script(root);
            break;
        case Family::Java:
            walker.java(root, "");
            break;
    }
}

std::optional<std::vector<OutlineSymbol>> outline_parsed(std::string_view text, const Choice& choice) {
    Parse parse(text, *choice.grammar);
    if (!parse.has_tree()) return std::nullopt;
    Source source(text);
    Outliner outliner(source, choice.has_typescript_declarations);
    walk_by_family(outliner, choice.grammar->family, parse.root());
    return outliner.take();
}

std::uint64_t line_count(std::string_view text) {
    auto feeds = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
    bool ends_open = !text.empty() && text.back() != '\n';
    return std::max<std::uint64_t>(1, feeds + (ends_open ? 1 : 0));
}

std::vector<OutlineSymbol> outline_svelte(std::string_view text, std::optional<std::string_view> stem) {
    std::vector<OutlineSymbol> symbols;
    if (stem && !stem->empty())
        symbols.push_back({std::string(*stem), "component", 1, line_count(text), 0, text.size()});
    const auto script = *choose("ts");
    std::size_t position = 0;
    for (;;) {
        auto open = text.find("<script", position);
        if (open == std::string_view::npos) break;
        auto close_of_tag = text.find('>', open);
        if (close_of_tag == std::string_view::npos) break;
        auto content_start = close_of_tag + 1;
        auto end = text.find("</script>", content_start);
        if (end == std::string_view::npos) break;
        if (auto block = outline_parsed(text.substr(content_start, end - content_start), script)) {
            auto lines_before =
                static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + content_start, '\n'));
            for (auto& symbol : *block) {
                symbol.start_line += lines_before;
                symbol.end_line += lines_before;
                symbol.start_byte += content_start;
                symbol.end_byte += content_start;
                symbols.push_back(std::move(symbol));
            }
        }
        position = end + std::string_view("</script>").size();
    }
    return symbols;
}

// ---- outline_symbols ------------------------------------------------------

class Summariser {
public:
    Summariser(const Source& source, bool has_typescript_declarations)
        : source_(source), has_typescript_declarations_(has_typescript_declarations) {}

    SymbolSummary take() { return std::move(summary_); }

    void line(std::string text) { summary_.symbols.push_back(std::move(text)); }
    void import(std::string_view text) {
        if (!text.empty()) summary_.imports.emplace_back(text);
    }

    void rust(TSNode parent, const std::optional<std::string>& impl_type) {
        static constexpr std::pair<std::string_view, std::string_view> kItems[] = {
            {"mod_item", "mod"},       {"enum_item", "enum"},     {"type_item", "type"},
            {"union_item", "union"},   {"trait_item", "trait"},   {"const_item", "const"},
            {"struct_item", "struct"}, {"static_item", "static"},
        };
        for (TSNode node : nodes_of(parent)) {
            auto kind = kind_of(node);
            if (kind == "use_declaration") {
                rust_use(node);
                continue;
            }
            if (kind == "impl_item") {
                auto type_text = source_.field_text(node, "type");
                std::string type = type_text && !type_text->empty() ? std::string(*type_text) : "?";
                auto trait = source_.field_text(node, "trait");
                line(trait && !trait->empty() ? "impl " + std::string(*trait) + " for " + type
                                              : "impl " + type);
                if (auto body = field_node(node, "body")) rust(*body, type);
                continue;
            }
            auto name = source_.name(node);
            if (!name) continue;
            if (kind == "function_item") {
                line(rust_async(node) + "fn " + (impl_type ? *impl_type + "::" : "") + *name);
            } else if (kind == "macro_definition") {
                line("macro " + *name + "!");
            } else {
                for (const auto& [node_kind, label] : kItems)
                    if (node_kind == kind) line(std::string(label) + " " + *name);
            }
        }
    }

    std::string rust_async(TSNode function) const {
        for (TSNode child : nodes_of(function)) {
            if (kind_of(child) != "function_modifiers") continue;
            auto text = source_.text(child);
            if (text && text->find("async") != std::string_view::npos) return "async ";
        }
        return "";
    }

    // Only the first segment counts: the library the item comes from.
    void rust_use(TSNode use) {
        auto argument = source_.field_text(use, "argument");
        if (!argument) return;
        std::string_view first = *argument;
        auto cut = first.find_first_of(" \t\r\n\f\v:{");
        first = text::trim(first.substr(0, cut));
        if (first == "self" || first == "crate" || first == "super") return;
        import(first);
    }

    void go(TSNode root) {
        for (TSNode node : nodes_of(root)) {
            auto kind = kind_of(node);
            if (kind == "var_declaration") {
                go_specs(node, "var_spec", "var ");
            } else if (kind == "const_declaration") {
                go_specs(node, "const_spec", "const ");
            } else if (kind == "type_declaration") {
                for (TSNode spec : nodes_of(node)) {
                    if (kind_of(spec) != "type_spec") continue;
                    auto name = source_.name(spec);
                    if (name) line("type " + *name + go_shape(spec));
                }
            } else if (kind == "function_declaration" || kind == "method_declaration") {
                auto name = source_.name(node);
                if (!name) continue;
                auto receiver =
                    kind == "method_declaration" ? source_.field_text(node, "receiver") : std::nullopt;
                auto trimmed = receiver ? text::trim(*receiver) : std::string_view();
                line(trimmed.empty() ? "func " + *name : "func " + std::string(trimmed) + " " + *name);
            } else if (kind == "import_declaration") {
                go_imports(node);
            }
        }
    }

    // A grouped var declaration nests its specs in a var_spec_list in this
    // grammar release; they are listed like ungrouped ones.
    void go_specs(TSNode declaration, std::string_view spec_kind, std::string_view label) {
        for (TSNode child : nodes_of(declaration)) {
            if (kind_of(child) == "var_spec_list") {
                go_specs(child, spec_kind, label);
                continue;
            }
            if (kind_of(child) != spec_kind) continue;
            for (TSNode name : field_nodes(child, "name"))
                if (auto text = source_.text(name); text && !text->empty())
                    line(std::string(label) + std::string(*text));
        }
    }

    std::string go_shape(TSNode spec) const {
        auto type = field_node(spec, "type");
        if (!type) return "";
        if (kind_of(*type) == "struct_type") return " struct";
        if (kind_of(*type) == "interface_type") return " interface";
        return "";
    }

    void go_imports(TSNode declaration) {
        for (TSNode child : nodes_of(declaration)) {
            if (kind_of(child) == "import_spec") go_import(child);
            if (kind_of(child) == "import_spec_list")
                for (TSNode spec : nodes_of(child))
                    if (kind_of(spec) == "import_spec") go_import(spec);
        }
    }

    void go_import(TSNode spec) {
        if (auto path = source_.field_text(spec, "path")) import(trim_quotes(*path));
    }

    void python(TSNode root) {
        for (TSNode node : nodes_of(root)) python_statement(node);
    }

    void python_statement(TSNode node) {
        auto kind = kind_of(node);
        if (kind == "decorated_definition") {
            if (auto definition = field_node(node, "definition")) python_statement(*definition);
        } else if (kind == "class_definition") {
            if (auto name = source_.name(node)) line("class " + *name);
        } else if (kind == "function_definition") {
            if (auto name = source_.name(node)) line(python_async(node) + "def " + *name);
        } else if (kind == "import_statement") {
            for (TSNode child : nodes_of(node)) {
                auto child_kind = kind_of(child);
                if (child_kind == "dotted_name" || child_kind == "identifier") {
                    if (auto text = source_.text(child)) import(*text);
                } else if (child_kind == "aliased_import") {
                    if (auto text = source_.field_text(child, "name")) import(*text);
                }
            }
        } else if (kind == "import_from_statement") {
            if (auto module = source_.field_text(node, "module_name")) import(*module);
        }
    }

    std::string python_async(TSNode function) const {
        for (TSNode child : nodes_of(function)) {
            if (kind_of(child) != "async") continue;
            auto text = source_.text(child);
            if (text && text->find("async") != std::string_view::npos) return "async ";
        }
        auto text = source_.text(function);
        return text && trim_leading_space(*text).starts_with("async ") ? "async " : "";
    }

    void script(TSNode root) {
        for (TSNode node : nodes_of(root)) script_statement(node, "");
    }

    void script_statement(TSNode node, std::string_view prefix) {
        auto kind = kind_of(node);
        std::string lead(prefix);
        if (kind == "export_statement") {
            if (auto declaration = field_node(node, "declaration")) {
                script_statement(*declaration, "export ");
                return;
            }
            for (TSNode child : nodes_of(node))
                if (ts_node_is_named(child) && kind_of(child) != "export") script_statement(child, "export ");
        } else if (kind == "import_statement") {
            if (auto source = source_.field_text(node, "source")) import(trim_quotes(*source));
        } else if (kind == "lexical_declaration" || kind == "variable_declaration") {
            for (TSNode declarator : nodes_of(node)) {
                if (kind_of(declarator) != "variable_declarator") continue;
                if (auto name = source_.name(declarator))
                    line(lead + (Outliner::holds_function(declarator) ? "function " : "const ") + *name);
            }
        } else if (kind == "class_declaration" || kind == "abstract_class_declaration") {
            if (auto name = source_.name(node)) line(lead + "class " + *name);
        } else if (kind == "function_declaration" || kind == "generator_function_declaration") {
            auto name = source_.name(node);
            auto text = source_.text(node);
            bool is_async = text && trim_leading_space(*text).starts_with("async ");
            if (name) line(lead + (is_async ? "async " : "") + "function " + *name);
        } else if (has_typescript_declarations_) {
            std::string_view label = kind == "enum_declaration"         ? "enum"
                                     : kind == "interface_declaration"  ? "interface"
                                     : kind == "type_alias_declaration" ? "type"
                                                                        : "";
            if (!label.empty())
                if (auto name = source_.name(node)) line(lead + std::string(label) + " " + *name);
        }
    }

    void java(TSNode parent, const std::string& outer) {
        for (TSNode node : nodes_of(parent)) {
            auto kind = kind_of(node);
            if (kind == "import_declaration") {
                java_import(node);
                continue;
            }
            auto type_label = java_type_label_of(kind);
            bool is_member = kind == "method_declaration" || kind == "constructor_declaration";
            if (type_label.empty() && !is_member) continue;
            auto name = source_.name(node);
            if (!name) continue;
            auto full = outer.empty() ? *name : outer + "::" + *name;
            if (is_member) {
                line("method " + full);
                continue;
            }
            line(std::string(type_label) + " " + full);
            if (auto body = field_node(node, "body")) java(*body, full);
        }
    }

    void java_import(TSNode node) {
        std::string result;
        bool has_asterisk = false;
        for (TSNode child : nodes_of(node)) {
            auto kind = kind_of(child);
            if (result.empty() && (kind == "identifier" || kind == "scoped_identifier"))
                if (auto text = source_.text(child)) result = std::string(*text);
            if (kind == "asterisk") has_asterisk = true;
        }
        if (has_asterisk) result += ".*";
        // Without a name there is nothing to record, asterisk or not.
        if (result != ".*") import(result);
    }

private:
    const Source& source_;
    bool has_typescript_declarations_;
    SymbolSummary summary_;
};

bool is_word_code_point(UChar32 code_point) {
    if (code_point == '_') return true;
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
    auto category = u_charType(code_point);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The longest run of Unicode letters, digits and underscores at the start.
std::string_view leading_word(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        std::int32_t next = offset;
        UChar32 code_point = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), next, length, code_point);
        if (code_point < 0 || !is_word_code_point(code_point)) break;
        offset = next;
    }
    return text.substr(0, static_cast<std::size_t>(offset));
}

// Svelte files are read line by line: one-line imports and exported
// declarations only.
SymbolSummary summarise_svelte(std::string_view text) {
    SymbolSummary summary;
    static constexpr std::pair<std::string_view, std::string_view> kExports[] = {
        {"export function ", "function"},
        {"export class ", "class"},
        {"export const ", "const"},
        {"export let ", "let"},
    };
    std::size_t position = 0;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        auto raw =
            text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
        position = end == std::string_view::npos ? text.size() : end + 1;
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        auto line = text::trim(raw);
        if (line.starts_with("import ")) {
            auto rest = line.substr(7);
            auto from = rest.find(" from ");
            if (from == std::string_view::npos) continue;
            auto module = rest.substr(from + 6);
            module = module.substr(0, module.find(" from "));
            module = text::trim(module);
            while (module.ends_with(';')) module.remove_suffix(1);
            module = trim_quotes(text::trim(module));
            if (!module.empty()) summary.imports.emplace_back(module);
            continue;
        }
        for (const auto& [prefix, label] : kExports) {
            if (!line.starts_with(prefix)) continue;
            auto name = leading_word(line.substr(prefix.size()));
            if (!name.empty()) summary.symbols.push_back(std::string(label) + " " + std::string(name));
            break;
        }
    }
    return summary;
}

void finish(SymbolSummary& summary) {
    std::ranges::sort(summary.imports);
    auto duplicates = std::ranges::unique(summary.imports);
    summary.imports.erase(duplicates.begin(), duplicates.end());
    if (summary.imports.size() > kMaxSummaryImports) summary.imports.resize(kMaxSummaryImports);
    if (summary.symbols.size() > kMaxSummarySymbols) summary.symbols.resize(kMaxSummarySymbols);
}

}  // namespace

std::vector<OutlineSymbol> outline_file(std::string_view text, std::string_view extension,
                                        std::optional<std::string_view> stem) {
    std::vector<OutlineSymbol> symbols;
    if (extension == "svelte") {
        symbols = outline_svelte(text, stem);
    } else if (auto choice = choose(extension)) {
        symbols = outline_parsed(text, *choice).value_or(std::vector<OutlineSymbol>{});
    }
    if (symbols.size() > kMaxOutlineSymbols) symbols.resize(kMaxOutlineSymbols);
    return symbols;
}

SymbolSummary outline_symbols(std::string_view text, std::string_view extension) {
    SymbolSummary summary;
    if (extension == "svelte") {
        summary = summarise_svelte(text);
    } else if (auto choice = choose(extension)) {
        Parse parse(text, *choice->grammar);
        if (!parse.has_tree()) return {};
        Source source(text);
        Summariser summariser(source, choice->has_typescript_declarations);
        walk_by_family(summariser, choice->grammar->family, parse.root());
        summary = summariser.take();
    }
    finish(summary);
    return summary;
}

std::vector<GrammarStatus> grammar_statuses() {
    std::vector<GrammarStatus> statuses;
    for (const auto& grammar : kGrammars) {
        auto version = ts_language_version(grammar.language());
        statuses.push_back({std::string(grammar.name), version, is_accepted(version)});
    }
    return statuses;
}

void install_in_symbol_catalog() {
    for (const auto& status : grammar_statuses())
        if (!status.is_accepted)
            log::warn(
                kLogTarget,
                "The tree-sitter runtime refuses the {} grammar (language version {}, accepted {} to {}): "
                "its files get no outline",
                status.name, status.abi_version, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                TREE_SITTER_LANGUAGE_VERSION);
    services::symbol_catalog_service::set_built_in_outline(
        [](std::string_view text, std::string_view extension, std::optional<std::string_view> stem) {
            std::vector<models::CatalogSymbol> symbols;
            for (auto& symbol : outline_file(text, extension, stem))
                symbols.push_back(
                    {std::move(symbol.name), std::move(symbol.kind), symbol.start_line, symbol.end_line});
            return symbols;
        });
}

}  // namespace orvel_backend::agent::code_outline
