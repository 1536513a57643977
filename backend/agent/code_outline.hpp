#pragma once

// Outlines of source files, parsed with the tree-sitter grammars compiled
// into the program: the named declarations of a file with their line and
// byte ranges (for the symbol catalogue and symbols named in chat), and a
// compact summary of imports and declaration lines (for the project map and
// the file-reading tools). Pure functions: they read no files, keep no state
// and never fail; an unsupported extension gives empty results. Tree-sitter's
// own headers stay inside code_outline.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::agent::code_outline {

inline constexpr std::size_t kMaxOutlineSymbols = 500;
inline constexpr std::size_t kMaxSummaryImports = 200;
inline constexpr std::size_t kMaxSummarySymbols = 500;

struct OutlineSymbol {
    std::string name;              // qualified with "::" for Rust impl members and Java members
    std::string kind;              // "fn", "class", "method", "component", ...
    std::uint64_t start_line = 0;  // 1-based, widened over comments, decorators and attributes directly above
    std::uint64_t end_line = 0;    // 1-based, inclusive
    std::uint64_t start_byte = 0;
    std::uint64_t end_byte = 0;  // one past the last byte
    bool operator==(const OutlineSymbol&) const = default;
};

struct SymbolSummary {
    std::vector<std::string> imports;  // sorted by bytes, unique, at most kMaxSummaryImports
    std::vector<std::string> symbols;  // visit order, at most kMaxSummarySymbols
    bool operator==(const SymbolSummary&) const = default;
};

// `extension` is the file name's extension without its dot, compared byte
// for byte (rs, go, py, ts, tsx, js, jsx, mjs, cjs, java, svelte). `stem`
// names the component entry of a Svelte file. Document order, at most
// kMaxOutlineSymbols entries.
std::vector<OutlineSymbol> outline_file(std::string_view text, std::string_view extension,
                                        std::optional<std::string_view> stem = std::nullopt);

// The imports and declaration lines of one file ("export async function
// load", "func (c Config) Validate", "impl Display for Point", ...).
SymbolSummary outline_symbols(std::string_view text, std::string_view extension);

// One compiled grammar and whether the tree-sitter runtime this program runs
// with accepts its ABI version; a refused grammar would silently give empty
// outlines, so start-up and the tests check them all.
struct GrammarStatus {
    std::string name;
    std::uint32_t abi_version = 0;
    bool is_accepted = false;
};
std::vector<GrammarStatus> grammar_statuses();

// Makes the file area's symbol catalogue outline files with outline_file,
// after logging a warning for every grammar the runtime refuses. Called once
// by the router assembly at start-up.
void install_in_symbol_catalog();

}  // namespace orvel_backend::agent::code_outline
