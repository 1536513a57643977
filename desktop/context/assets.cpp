#include "desktop/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/log.hpp"

namespace orvel_desktop::context {

namespace log = orvel_backend::log;

namespace {

constexpr std::string_view kLogTarget = "orvel_desktop::context";
constexpr std::string_view kStartPageKey = "/index.html";
constexpr std::size_t kDecodePiece = 4096;

template <class Entry>
const Entry* find_by(std::span<const Entry> sorted, std::string_view key, std::string_view Entry::*field) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                               [field](const Entry& entry, std::string_view k) { return entry.*field < k; });
    if (it == sorted.end() || (*it).*field != key) return nullptr;
    return &*it;
}

std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    std::array<std::uint8_t, kDecodePiece> window;
    const std::uint8_t* next_in = stored.data();
    std::size_t consumed = 0;
    for (;;) {
        // Feed the stream in pieces so the decoder never sees more than a
        // piece of input at a time.
        std::size_t piece = std::min(kDecodePiece, stored.size() - consumed);
        std::size_t available_in = piece;
        const std::uint8_t* piece_start = next_in;
        BrotliDecoderResult result;
        do {
            std::size_t available_out = window.size();
            std::uint8_t* next_out = window.data();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            out.append(reinterpret_cast<const char*>(window.data()), window.size() - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        consumed += static_cast<std::size_t>(next_in - piece_start);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after a complete stream mean the entry is corrupt.
            if (consumed != stored.size()) return std::nullopt;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (consumed == stored.size()) return std::nullopt;  // the stream ended early
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at the start of text, or the length of
// its longest valid prefix as a negative number (at least -1) when invalid.
int utf8_sequence(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        unsigned char c = byte(i);
        bool valid = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!valid) return -i;
    }
    return length;
}

std::string_view extension_of(std::string_view path) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool looks_like_html_document(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    auto start = bytes.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) return false;
    bytes.remove_prefix(start);
    return starts_with_ignoring_case(bytes, "<!doctype html") || starts_with_ignoring_case(bytes, "<html");
}

struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    // Documentation pages are read as text; naming them Markdown (not HTML)
    // also lets the interface tell a found page from the start page that
    // answers a missing one.
    {"md", "text/markdown; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"wasm", "application/wasm"},
};

}  // namespace

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    const StoredAsset* entry = find_by(data_.files, key, &StoredAsset::key);
    if (!entry) return std::nullopt;
    return decode_brotli(entry->stored);
}

std::vector<SourceHash> AssetTable::hashes_for(std::string_view page) const {
    std::vector<SourceHash> hashes(data_.script_hashes.begin(), data_.script_hashes.end());
    if (const PageHashes* own = find_by(data_.page_hashes, page, &PageHashes::page)) {
        hashes.insert(hashes.end(), own->hashes.begin(), own->hashes.end());
    }
    return hashes;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    std::string out;
    out.reserve(bytes.size());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        int length = utf8_sequence(rest);
        if (length > 0) {
            out.append(rest.substr(0, static_cast<std::size_t>(length)));
            rest.remove_prefix(static_cast<std::size_t>(length));
        } else {
            out += "\xEF\xBF\xBD";
            rest.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return out;
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string_view content_type_for(std::string_view requested_path, std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (looks_like_html_document(bytes)) return "text/html";
    std::string_view extension = extension_of(requested_path);
    if (extension.empty()) return "application/octet-stream";
    for (const auto& known : kExtensionTypes) {
        if (known.extension == extension) return known.content_type;
    }
    return "text/html";
}

Result<ServedAsset> AssetTable::resolve_request(std::string_view request_path) const {
    // Only the path component is ours to read.
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode_lossy(request_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    std::string key = asset_key(path);
    auto bytes = lookup(key);
    const std::string fallbacks[] = {asset_key(path + ".html"), asset_key(path + "/index.html"),
                                     std::string(kStartPageKey)};
    for (const auto& fallback : fallbacks) {
        if (bytes) break;
        log::debug(kLogTarget, "Asset `{}` not found; fallback to {}", path, fallback);
        key = fallback;
        bytes = lookup(key);
    }
    if (!bytes) {
        log::error(kLogTarget, "asset not found: {}", path);
        return std::unexpected(orvel_backend::AppError::not_found(fmt::format("asset not found: {}", path)));
    }
    std::string content_type(content_type_for(path, *bytes));
    return ServedAsset{std::move(key), std::move(*bytes), std::move(content_type)};
}

}  // namespace orvel_desktop::context
