#include "files/file_operation_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The requests are only read: their omit markers serve the array form, which
// may leave off trailing fields that have a default.

MORVEX_RECORD_FIELDS(ListDirectoryRequest, optional("path", &R::path),
                     defaulted("roots", &R::roots).omit_when_empty(),
                     defaulted("include_hidden", &R::include_hidden).omit_when_absent(),
                     optional("limit", &R::limit).omit_when_absent())
MORVEX_RECORD_FIELDS(DirectoryEntry, required("name", &R::name), required("path", &R::path),
                     required("is_dir", &R::is_dir), optional("size", &R::size))
MORVEX_RECORD_FIELDS(ListDirectoryResponse, required("path", &R::path),
                     required("total_entries", &R::total_entries), required("truncated", &R::truncated),
                     required("entries", &R::entries), required("roots", &R::roots))

MORVEX_RECORD_FIELDS(ReadFileRequest, required("path", &R::path),
                     defaulted("roots", &R::roots).omit_when_empty(),
                     optional("offset", &R::offset).omit_when_absent(),
                     optional("limit", &R::limit).omit_when_absent())
MORVEX_RECORD_FIELDS(ReadFileResponse, required("path", &R::path), required("size", &R::size),
                     required("total_lines", &R::total_lines), required("offset", &R::offset),
                     required("limit", &R::limit), required("content", &R::content),
                     required("truncated", &R::truncated))

MORVEX_RECORD_FIELDS(WriteFileRequest, required("path", &R::path), required("content", &R::content),
                     defaulted("roots", &R::roots).omit_when_empty())
MORVEX_RECORD_FIELDS(WriteFileResponse, required("path", &R::path), required("size", &R::size),
                     required("total_lines", &R::total_lines))

MORVEX_RECORD_FIELDS(CreateFileRequest, required("path", &R::path),
                     defaulted("roots", &R::roots).omit_when_empty(),
                     defaulted("content", &R::content).omit_when_empty())
MORVEX_RECORD_FIELDS(CreateFolderRequest, required("path", &R::path),
                     defaulted("roots", &R::roots).omit_when_empty())
MORVEX_RECORD_FIELDS(CreatedEntryResponse, required("path", &R::path), required("is_dir", &R::is_dir))

MORVEX_RECORD_FIELDS(DeleteRequest, required("path", &R::path),
                     defaulted("roots", &R::roots).omit_when_empty())
MORVEX_RECORD_FIELDS(DeleteResponse, required("path", &R::path), required("is_dir", &R::is_dir),
                     required("trashed", &R::trashed))

}  // namespace orvel_backend::models
