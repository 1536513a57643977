#pragma once

#include <filesystem>
#include <string_view>

#include "http/message.hpp"

namespace orvel_backend::http {

// Serves the interface's files from `root` for GET and HEAD: a folder answers
// its index.html, a path that names nothing answers the root index.html (the
// single-page application resolves its own routes). Other methods get 405
// with Allow "GET,HEAD". Nothing outside `root` is ever served, through ".."
// or through a symbolic link.
Handler static_files(std::filesystem::path root);

// "text/html; charset=utf-8" for "index.html", by extension; a generic
// binary type for unknown ones.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace orvel_backend::http
