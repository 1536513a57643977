#pragma once

// Packing the interface's build folder into the embedded asset table: used
// by the build-time generator and by the tests of the table.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvel_desktop::context::packing {

// Embedded when the build folder is missing or empty, so the window always
// has a start page.
extern const std::string_view kBuiltInStartPage;

struct PackedFile {
    std::string key;                         // "/index.html"
    std::string contents;                    // the file as it is
    std::string stored;                      // its Brotli stream
    std::optional<std::string> script_hash;  // "'sha256-<base64>'" for ".js" files
};

// Every regular file of the folder, sorted by key in byte order.
orvel_backend::Result<std::vector<PackedFile>> pack_folder(const std::filesystem::path& folder);

orvel_backend::Result<std::string> brotli_compress(std::string_view contents);
// "'sha256-' + Base64 of the SHA-256 of the bytes + '", a content-security hash source.
std::string script_hash(std::string_view contents);

// The C++ source that embeds the blob (all stored streams, in key order) and
// defines embedded_asset_data().
std::string generated_source(const std::vector<PackedFile>& files, const std::filesystem::path& blob_path,
                             std::string_view blob_digest);

}  // namespace orvel_desktop::context::packing
