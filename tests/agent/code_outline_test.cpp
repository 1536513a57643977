// Code outlines and symbol summaries: one small source file per language,
// parsed by the grammars compiled into the program, with the exact entries
// and lines expected of each.

#include "agent/code_outline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvel_backend::agent::code_outline;
using Lines = std::vector<std::string>;

struct Entry {
    std::string name;
    std::string kind;
    std::uint64_t start_line;
    std::uint64_t end_line;
};

std::vector<Entry> entries_of(const std::vector<OutlineSymbol>& symbols) {
    std::vector<Entry> entries;
    for (const auto& symbol : symbols)
        entries.push_back({symbol.name, symbol.kind, symbol.start_line, symbol.end_line});
    return entries;
}

std::string describe(const std::vector<Entry>& entries) {
    std::string out;
    for (const auto& entry : entries)
        out += fmt::format("{{\"{}\", \"{}\", {}, {}}}\n", entry.name, entry.kind, entry.start_line,
                           entry.end_line);
    return out;
}

constexpr std::string_view kRust = R"(use std::collections::HashMap;
use crate::db;
use geometry::{Point, Line};

/// A cache.
#[derive(Debug)]
struct Cache {
    map: HashMap<String, String>,
}

impl Cache {
    const MAX: usize = 10;
    fn get(&self) {}
}

impl Display for Point {
    fn fmt(&self) {}
}

async fn run() {}

macro_rules! log { () => {}; }
)";

constexpr std::string_view kGo = R"(package shapes

import (
	"fmt"
	"strings"
)

var a, b int

var (
	c = 1
)

const (
	X = 1
	Y = 2
)

// Shape is drawn.
type Shape interface {
	Area() float64
}

type (
	A struct{}
	B int
)

func (c Config) Validate() error { return nil }

func Start() {}
)";

constexpr std::string_view kPython = R"(import os, sys
from .models import User
import numpy as np


# Shapes.
class Shape:
    def area(self):
        pass


@cache
def helper():
    pass

async def main():
    pass
)";

constexpr std::string_view kTypeScript = R"(import { readFile } from "node:fs";
import type { Props as P } from './types';

export async function load(): Promise<void> {}
export interface Props { name: string }
export const handler = () => 1;
let count = 3;
enum Color { Red }
type Id = string;
export class Widget {}
)";

constexpr std::string_view kTsx = R"(export function App() {
  return <div />;
}
const Button = function () { return null; };
)";

constexpr std::string_view kJava = R"(import java.util.*;
import java.io.File;

public class Outer {
    public Outer() {}

    class Inner {
        void run() {}
    }

    @Override
    public String toString() { return ""; }
}
)";

constexpr std::string_view kSvelte = R"(<script context="module">
  export const prerender = true;
</script>

<script lang="ts">
  import { onMount } from 'svelte';
  export let name: string;
  export async function go() {}
  export default name;
</script>

<h1>{name}</h1>
)";

struct LanguageCase {
    std::string_view extension;
    std::string_view text;
    std::vector<Entry> outline;
    SymbolSummary summary;
};

const std::vector<LanguageCase>& language_cases() {
    static const std::vector<LanguageCase> cases{
        {"rs",
         kRust,
         {{"Cache", "struct", 5, 9},
          {"MAX", "const", 12, 12},
          {"Cache::get", "fn", 13, 13},
          {"Point::fmt", "fn", 17, 17},
          {"run", "fn", 20, 20},
          {"log", "macro", 22, 22}},
         {{"geometry", "std"},
          {"struct Cache", "impl Cache", "const MAX", "fn Cache::get", "impl Display for Point",
           "fn Point::fmt", "async fn run", "macro log!"}}},
        {"go",
         kGo,
         {{"Shape", "type", 19, 22},
          {"A", "type", 24, 27},
          {"B", "type", 24, 27},
          {"Validate", "func", 29, 29},
          {"Start", "func", 31, 31}},
         {{"fmt", "strings"},
          {"var a", "var b", "var c", "const X", "const Y", "type Shape interface", "type A struct", "type B",
           "func (c Config) Validate", "func Start"}}},
        {"py",
         kPython,
         {{"Shape", "class", 6, 9}, {"helper", "def", 12, 14}, {"main", "def", 16, 17}},
         {{".models", "numpy", "os", "sys"}, {"class Shape", "def helper", "async def main"}}},
        {"ts",
         kTypeScript,
         {{"load", "function", 4, 4},
          {"Props", "interface", 5, 5},
          {"handler", "function", 6, 6},
          {"count", "const", 7, 7},
          {"Color", "enum", 8, 8},
          {"Id", "type", 9, 9},
          {"Widget", "class", 10, 10}},
         {{"./types", "node:fs"},
          {"export async function load", "export interface Props", "export function handler", "const count",
           "enum Color", "type Id", "export class Widget"}}},
        {"tsx",
         kTsx,
         {{"App", "function", 1, 3}, {"Button", "function", 4, 4}},
         {{}, {"export function App", "function Button"}}},
        {"java",
         kJava,
         {{"Outer", "class", 4, 13},
          {"Outer::Outer", "constructor", 5, 5},
          {"Outer::Inner", "class", 7, 9},
          {"Outer::Inner::run", "method", 8, 8},
          {"Outer::toString", "method", 11, 12}},
         {{"java.io.File", "java.util.*"},
          {"class Outer", "method Outer::Outer", "class Outer::Inner", "method Outer::Inner::run",
           "method Outer::toString"}}},
        {"svelte",
         kSvelte,
         {{"Card", "component", 1, 12},
          {"prerender", "const", 2, 2},
          {"name", "const", 7, 7},
          {"go", "function", 8, 8}},
         {{"svelte"}, {"const prerender", "let name"}}},
    };
    return cases;
}

TEST(CodeOutline, EveryGrammarIsAcceptedByTheRuntime) {
    auto statuses = grammar_statuses();
    EXPECT_EQ(statuses.size(), 7u);
    for (const auto& status : statuses)
        EXPECT_TRUE(status.is_accepted) << status.name << " ABI " << status.abi_version;
}

TEST(CodeOutline, OutlinesOneFilePerLanguage) {
    for (const auto& language : language_cases()) {
        auto entries = entries_of(outline_file(language.text, language.extension, "Card"));
        EXPECT_EQ(describe(entries), describe(language.outline)) << "extension " << language.extension;
    }
}

TEST(CodeOutline, SummarisesOneFilePerLanguage) {
    for (const auto& language : language_cases()) {
        auto summary = outline_symbols(language.text, language.extension);
        EXPECT_EQ(summary.imports, language.summary.imports) << "extension " << language.extension;
        EXPECT_EQ(summary.symbols, language.summary.symbols) << "extension " << language.extension;
    }
}

TEST(CodeOutline, ByteRangesCoverTheWidenedEntry) {
    auto rust = outline_file(kRust, "rs");
    ASSERT_FALSE(rust.empty());
    EXPECT_EQ(rust[0].start_byte, kRust.find("/// A cache."));
    EXPECT_EQ(rust[0].end_byte, kRust.find("}\n\nimpl Cache") + 1);

    // Entries of a Svelte script block count from the top of the file.
    auto svelte = outline_file(kSvelte, "svelte", "Card");
    ASSERT_EQ(svelte.size(), 4u);
    EXPECT_EQ(svelte[0].end_byte, kSvelte.size());
    EXPECT_EQ(svelte[1].start_byte, kSvelte.find("export const prerender"));
    EXPECT_EQ(svelte[3].start_byte, kSvelte.find("export async function go"));
    EXPECT_EQ(kSvelte.substr(svelte[3].start_byte, svelte[3].end_byte - svelte[3].start_byte),
              "export async function go() {}");
}

TEST(CodeOutline, RangeStartsAtCommentsDirectlyAbove) {
    struct Case {
        std::string_view extension;
        std::string_view text;
        std::uint64_t start_line;
    };
    for (const auto& [extension, text, start_line] : std::vector<Case>{
             {"js", "// about f\n// more\nfunction f() {}\n", 1},
             {"js", "// about f\n\nfunction f() {}\n", 3},
             {"py", "@route\n@cache\ndef f():\n    pass\n", 1},
             {"go", "/* block */\nfunc f() {}\n", 1},
         }) {
        auto symbols = outline_file(text, extension);
        ASSERT_FALSE(symbols.empty()) << text;
        EXPECT_EQ(symbols.back().start_line, start_line) << text;
        EXPECT_EQ(symbols.back().name, "f") << text;
    }
}

TEST(CodeOutline, ExtensionDecidesTheGrammarAndTypeScriptOnlyKinds) {
    constexpr std::string_view kText = "interface Props { a: string }\nexport const handler = () => 1;\n";
    EXPECT_EQ(outline_file(kText, "ts").size(), 2u);
    for (auto extension : {"js", "mjs", "cjs", "jsx"}) {
        for (const auto& symbol : outline_file(kText, extension))
            EXPECT_NE(symbol.kind, "interface") << extension;
        for (const auto& line : outline_symbols(kText, extension).symbols)
            EXPECT_EQ(line.find("interface"), std::string::npos) << extension;
    }
    for (auto extension : {"RS", "Py", "c", "", "md"}) {
        EXPECT_TRUE(outline_file("fn main() {}\n", extension).empty()) << extension;
        EXPECT_EQ(outline_symbols("fn main() {}\n", extension), SymbolSummary{}) << extension;
    }
    EXPECT_TRUE(outline_file("", "rs").empty());
    EXPECT_EQ(outline_symbols("", "py"), SymbolSummary{});
}

TEST(CodeOutline, SvelteEdges) {
    auto empty = outline_file("", "svelte", "Card");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(entries_of(empty)[0].start_line, 1u);
    EXPECT_EQ(empty[0].end_line, 1u);
    EXPECT_EQ(empty[0].end_byte, 0u);

    EXPECT_EQ(outline_file(kSvelte, "svelte").size(), 3u) << "no component entry without a stem";

    constexpr std::string_view kUnclosed =
        "<script>\nexport const a = 1;\n</script>\n<script>\nexport const b = 2;\n";
    auto unclosed = entries_of(outline_file(kUnclosed, "svelte"));
    EXPECT_EQ(describe(unclosed), describe({{"a", "const", 2, 2}}));

    auto summary = outline_symbols(
        "import {\n  onMount\n} from 'svelte';\nimport x from \"./x.js\";;\r\nexport let é_1 = 2;\nexport "
        "class  \n",
        "svelte");
    EXPECT_EQ(summary.imports, Lines{"./x.js"});
    EXPECT_EQ(summary.symbols, Lines{"let é_1"});
}

TEST(CodeOutline, ResultsAreCappedAndImportsDeduplicated) {
    std::string functions;
    for (int i = 0; i < 501; ++i) functions += fmt::format("fn f{}() {{}}\n", i);
    auto outline = outline_file(functions, "rs");
    ASSERT_EQ(outline.size(), kMaxOutlineSymbols);
    EXPECT_EQ(outline.back().name, "f499");

    std::string imports = "import zz\nimport zz\n";
    for (int i = 0; i < 250; ++i) imports += fmt::format("import m{:03}\n", i);
    auto summary = outline_symbols(imports, "py");
    ASSERT_EQ(summary.imports.size(), kMaxSummaryImports);
    EXPECT_EQ(summary.imports.front(), "m000");
    EXPECT_EQ(summary.imports.back(), "m199");
}

}  // namespace
