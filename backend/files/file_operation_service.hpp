#pragma once

// The file operations the interface runs on the user's folders: list a
// folder, read, replace, create files and folders, delete. Each request's
// roots only narrow the folders the server holds as granted (reading and
// listing need a read grant, the others a write grant); every location is
// made canonical, links resolved, before it is tested against them.
// Content read or written is capped at kMaxContentBytes.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "files/file_operation_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::file_operation_service {

inline constexpr std::uint64_t kMaxContentBytes = 262144;
inline constexpr std::uint64_t kDefaultListLimit = 500;
inline constexpr std::uint64_t kMaxListLimit = 2000;
// A zero byte this early marks a file as binary.
inline constexpr std::size_t kBinaryProbeBytes = 4096;

Result<models::ListDirectoryResponse> list_directory(const db::Pool& pool, UserId user,
                                                     const models::ListDirectoryRequest& request);

Result<models::ReadFileResponse> read_file(const db::Pool& pool, UserId user,
                                           const models::ReadFileRequest& request);

// Replaces an existing file's content atomically; never creates one.
Result<models::WriteFileResponse> write_file(const db::Pool& pool, UserId user,
                                             const models::WriteFileRequest& request);

// Both refuse to replace anything already there, also an entry that appears
// while the request runs, and need the parent folder to exist.
Result<models::CreatedEntryResponse> create_file(const db::Pool& pool, UserId user,
                                                 const models::CreateFileRequest& request);
Result<models::CreatedEntryResponse> create_folder(const db::Pool& pool, UserId user,
                                                   const models::CreateFolderRequest& request);

// Moves the file or folder to the trash, or removes it for good (a folder
// with everything inside it) when the trash refuses.
Result<models::DeleteResponse> delete_path(const db::Pool& pool, UserId user,
                                           const models::DeleteRequest& request);

// Every entry of a canonical folder that the listing counts: hidden names
// (leading ".") left out unless asked for, entries whose own metadata cannot
// be read left out, links not followed; folders first, then by the names'
// bytes. A folder that cannot be opened is an internal error.
Result<std::vector<models::DirectoryEntry>> read_directory(const std::filesystem::path& canonical,
                                                           bool include_hidden);

// Lines by the reading rule: a piece ends after each line feed, and text after
// the last one is one more line.
std::uint64_t count_lines(std::string_view text);

}  // namespace orvel_backend::services::file_operation_service
