#pragma once

// The symbol catalogue: the code symbols (functions, types, ...) of the
// source files under folders the caller may read, with their line ranges,
// for the interface to offer. Bounded by a file cap, a symbol budget and a
// size limit per file; it never fails, skipping what it cannot read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/uid_route_records.hpp"

namespace orvel_backend::services::symbol_catalog_service {

inline constexpr std::size_t kMaxFiles = 200;
// Tested before each folder is read, so the folder being read may pass it.
inline constexpr std::size_t kSymbolBudget = 5000;
inline constexpr std::uintmax_t kMaxFileBytes = 524'288;

// The symbols of one source file: (text, extension without its dot, file
// stem when it is UTF-8).
using Outliner = std::function<std::vector<models::CatalogSymbol>(
    std::string_view text, std::string_view extension, std::optional<std::string_view> stem)>;

// rs, ts, js, py, go, tsx, jsx, mjs, cjs, java, svelte; case matters.
bool is_supported_extension(std::string_view extension);

// The outline the catalogue uses by default: the one installed with
// set_built_in_outline, else none (no file has symbols). Code outlines live
// in the agent area, which links this one, so the assembly installs them at
// start-up.
std::vector<models::CatalogSymbol> built_in_outline(std::string_view text, std::string_view extension,
                                                    std::optional<std::string_view> stem);

// Meant for start-up; later calls are safe (a walk already running may use
// either outline for the files it has yet to read).
void set_built_in_outline(Outliner outline);

// Walks `folders` (each canonicalised and kept only when it is a folder
// inside `roots`, which are canonical), depth first from the last one,
// skipping hidden names, build and dependency folders and links that lead
// out of the roots; each folder is read once, however often it is named or
// reached. Every supported file up to
// kMaxFileBytes with at least one symbol gives an entry; the entries come
// sorted by path (bytes, stable).
std::vector<models::CatalogFile> build_catalog(const std::vector<std::filesystem::path>& roots,
                                               const std::vector<std::string>& folders,
                                               const Outliner& outline);

}  // namespace orvel_backend::services::symbol_catalog_service
