#include "http/static_files.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "http/router.hpp"

namespace orvel_backend::http {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".xml", "application/xml"},
}};

bool is_inside(const fs::path& root, const fs::path& candidate) {
    auto [root_end, unused] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return root_end == root.end();
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Response file_response(const fs::path& file, bool is_head) {
    auto contents = read_file(file);
    if (!contents) return Response::empty(404);
    auto response = Response::bytes(200, std::string(content_type_for(file)), std::move(*contents));
    if (is_head) {
        // The head keeps the length of the body it stands for.
        response.headers.set("content-length", std::to_string(response.body.size()));
        response.body.clear();
    }
    return response;
}

Response outside_refusal() {
    return Response::from_error(AppError::forbidden("Path outside the interface folder"));
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
    auto extension = text::to_lower_ascii(file.extension().string());
    for (auto [known, type] : kContentTypes) {
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

Handler static_files(fs::path root) {
    std::error_code error;
    auto canonical_root = fs::weakly_canonical(fs::absolute(root, error), error);
    return [canonical_root](Request& request) -> Result<Response> {
        if (request.method != Method::Get && request.method != Method::Head) {
            auto response = Response::empty(405);
            response.headers.set("allow", "GET,HEAD");
            return response;
        }
        bool is_head = request.method == Method::Head;
        auto index = canonical_root / "index.html";
        auto segments = split_path(request.path);
        if (!segments) return file_response(index, is_head);

        fs::path relative;
        for (const auto& segment : *segments) {
            if (segment == "..") return outside_refusal();
            if (segment.empty() || segment == ".") continue;
            if (segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) {
                return outside_refusal();
            }
            relative /= segment;
        }
        std::error_code failure;
        auto candidate = fs::weakly_canonical(canonical_root / relative, failure);
        if (failure) return file_response(index, is_head);
        if (fs::is_directory(candidate, failure)) candidate = fs::weakly_canonical(candidate / "index.html", failure);
        if (failure) return file_response(index, is_head);
        // A symbolic link may point anywhere; what it resolves to must stay inside.
        if (!is_inside(canonical_root, candidate)) return outside_refusal();
        if (fs::is_regular_file(candidate, failure)) return file_response(candidate, is_head);
        return file_response(index, is_head);
    };
}

}  // namespace orvel_backend::http
