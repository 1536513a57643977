#pragma once

// The interface's built files, embedded into the executable as Brotli streams
// under their URL paths ("/index.html", "/app.js"), with one content-security
// hash per script file. Immutable after start; shared without locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvel_desktop::context {

using orvel_backend::Result;

enum class SourceHashKind : std::uint8_t { Script = 0, Style = 1 };

// A hash source as written in a content-security policy: "'sha256-<base64>'".
struct SourceHash {
    SourceHashKind kind;
    std::string_view source;

    bool operator==(const SourceHash&) const = default;
};

// One file: its key and its stored (compressed) bytes.
struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

struct PageHashes {
    std::string_view page;
    std::span<const SourceHash> hashes;
};

// The static data of one build. Both arrays are sorted by key in byte order,
// so a lookup is a binary search with no index built at run time.
struct AssetData {
    std::span<const StoredAsset> files;
    std::span<const SourceHash> script_hashes;
    std::span<const PageHashes> page_hashes;
};

// The data that the build embedded from the interface's build folder.
AssetData embedded_asset_data();

// What the shell answers one page request with.
struct ServedAsset {
    std::string key;           // the key that was found
    std::string bytes;         // unpacked contents
    std::string content_type;  // "text/html", "text/javascript", ...
};

class AssetTable {
public:
    explicit AssetTable(AssetData data) : data_(data) {}

    // The table of this executable.
    static AssetTable embedded() { return AssetTable(embedded_asset_data()); }

    // Nothing to prepare: the table is static data.
    void prepare() const {}

    // The file's unpacked bytes, or nothing when the key is absent or its
    // stream does not decode. Keys compare byte for byte.
    std::optional<std::string> lookup(std::string_view key) const;

    // Every file in table order, with its stored (still compressed) bytes.
    std::span<const StoredAsset> entries() const { return data_.files; }

    // All script hashes, then the page's own hashes if it has any.
    std::vector<SourceHash> hashes_for(std::string_view page) const;

    // Serves a request path of the page scheme: single-page fall-backs to the
    // start page, content type by content then by extension. Fails (not
    // found) only when the start page itself is missing.
    Result<ServedAsset> resolve_request(std::string_view path) const;

private:
    AssetData data_;
};

// Helpers of resolve_request, exposed for their own tests.
// Percent-decodes; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);
// "/a//b/" -> "/a/b": components joined by "/" with one leading "/".
std::string asset_key(std::string_view path);
std::string_view content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace orvel_desktop::context
