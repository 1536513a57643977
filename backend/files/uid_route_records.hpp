#pragma once

// Request bodies and answers of the uid index, move and symbol catalogue
// routes under /api/filesystem.

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orvel_backend::models {

// POST /uid/rebuild-index.
struct RebuildIndexRequest {
    std::vector<std::string> roots;
    bool force = false;  // read every file again, even one whose modification time is unchanged
};
MORVEX_RECORD(RebuildIndexRequest);

struct RebuildIndexResponse {
    std::uint64_t indexed = 0;  // files read this run: stored, or their rows removed for want of a value
    std::uint64_t skipped = 0;  // files passed over because their modification time is unchanged
};
MORVEX_RECORD(RebuildIndexResponse);

// GET /uid/find-by-uid.
struct UidLookupResponse {
    std::string path;
};
MORVEX_RECORD(UidLookupResponse);

// POST /move.
struct MoveRequest {
    std::string from_path;
    std::string to_path;  // the whole new path, last component included
    std::vector<std::string> roots;
};
MORVEX_RECORD(MoveRequest);

struct MoveResponse {
    std::string from_path;  // canonical source
    std::string to_path;    // canonical parent of the destination joined with its name
    bool is_dir = false;
};
MORVEX_RECORD(MoveResponse);

// POST /symbols.
struct SymbolCatalogRequest {
    std::vector<std::string> roots;
    std::vector<std::string> folders;
};
MORVEX_RECORD(SymbolCatalogRequest);

struct CatalogSymbol {
    std::string name;
    std::string kind;
    std::uint64_t start_line = 0;
    std::uint64_t end_line = 0;
};
MORVEX_RECORD(CatalogSymbol);

struct CatalogFile {
    std::string path;
    std::vector<CatalogSymbol> symbols;
};
MORVEX_RECORD(CatalogFile);

struct SymbolCatalogResponse {
    std::vector<CatalogFile> files;
};
MORVEX_RECORD(SymbolCatalogResponse);

}  // namespace orvel_backend::models
