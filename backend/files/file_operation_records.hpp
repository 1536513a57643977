#pragma once

// Bodies and answers of the file operations under /api/filesystem: listing,
// reading, writing, creating and deleting inside the granted folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orvel_backend::models {

// POST /list. `path` absent, null or empty: the first root.
struct ListDirectoryRequest {
    std::optional<std::string> path;
    std::vector<std::string> roots;
    bool include_hidden = false;
    std::optional<std::uint64_t> limit;
};
MORVEX_RECORD(ListDirectoryRequest);

struct DirectoryEntry {
    std::string name;
    std::string path;
    bool is_dir = false;                // a link to a folder is not one
    std::optional<std::uint64_t> size;  // none for folders
};
MORVEX_RECORD(DirectoryEntry);

struct ListDirectoryResponse {
    std::string path;
    std::uint64_t total_entries = 0;
    bool truncated = false;
    std::vector<DirectoryEntry> entries;
    std::vector<std::string> roots;
};
MORVEX_RECORD(ListDirectoryResponse);

// POST /read. `offset` is the 1-based first line, `limit` a line count.
struct ReadFileRequest {
    std::string path;
    std::vector<std::string> roots;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};
MORVEX_RECORD(ReadFileRequest);

struct ReadFileResponse {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t total_lines = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    std::string content;
    bool truncated = false;
};
MORVEX_RECORD(ReadFileResponse);

// POST /write: replaces an existing file's content.
struct WriteFileRequest {
    std::string path;
    std::string content;
    std::vector<std::string> roots;
};
MORVEX_RECORD(WriteFileRequest);

struct WriteFileResponse {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t total_lines = 0;
};
MORVEX_RECORD(WriteFileResponse);

// POST /create_file.
struct CreateFileRequest {
    std::string path;
    std::vector<std::string> roots;
    std::string content;
};
MORVEX_RECORD(CreateFileRequest);

// POST /create_folder.
struct CreateFolderRequest {
    std::string path;
    std::vector<std::string> roots;
};
MORVEX_RECORD(CreateFolderRequest);

struct CreatedEntryResponse {
    std::string path;
    bool is_dir = false;
};
MORVEX_RECORD(CreatedEntryResponse);

// POST /delete.
struct DeleteRequest {
    std::string path;
    std::vector<std::string> roots;
};
MORVEX_RECORD(DeleteRequest);

struct DeleteResponse {
    std::string path;
    bool is_dir = false;
    bool trashed = false;  // false: removed for good, the trash refused it
};
MORVEX_RECORD(DeleteResponse);

}  // namespace orvel_backend::models
