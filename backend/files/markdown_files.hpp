#pragma once

// Which files count as Markdown. One rule for every reader of notes (the uid
// index, front-matter readers, the tag scan), so that a note one of them sees
// is never invisible to another: the extension is "md" in any letter case.

#include <filesystem>

namespace orvel_backend::services::markdown_files {

// True when the file name's extension is "md" ignoring ASCII case ("a.MD",
// "b.Md"); false for ".md" alone (a hidden name without an extension),
// "notes.markdown" and names without an extension.
inline bool is_markdown_file(const std::filesystem::path& path) {
    const auto extension = path.extension().native();
    if (extension.size() != 3 || extension[0] != '.') return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(extension[1]) == 'm' && lower(extension[2]) == 'd';
}

}  // namespace orvel_backend::services::markdown_files
