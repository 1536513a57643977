#include "desktop/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/env.hpp"
#include "core/text.hpp"

namespace orvel_desktop {
namespace {

namespace env = orvel_backend::env;
namespace text = orvel_backend::text;

struct Variable {
    std::string name;
    std::string value;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view line) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    return line;
}

std::string_view trim_blanks(std::string_view value) {
    value = skip_blanks(value);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return value;
}

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// After a closing quote only blanks or a comment may follow.
bool is_line_end(std::string_view rest) {
    rest = skip_blanks(rest);
    return rest.empty() || rest.front() == '#';
}

std::optional<std::string> single_quoted(std::string_view rest) {
    std::size_t close = rest.find('\'', 1);
    if (close == std::string_view::npos || !is_line_end(rest.substr(close + 1))) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

std::optional<std::string> double_quoted(std::string_view rest) {
    std::string value;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') {
            if (!is_line_end(rest.substr(i + 1))) return std::nullopt;
            return value;
        }
        if (c != '\\') {
            value.push_back(c);
            continue;
        }
        if (++i == rest.size()) return std::nullopt;
        switch (rest[i]) {
            case 'n':
                value.push_back('\n');
                break;
            case 'r':
                value.push_back('\r');
                break;
            case 't':
                value.push_back('\t');
                break;
            case '"':
                value.push_back('"');
                break;
            case '\\':
                value.push_back('\\');
                break;
            case '$':
                value.push_back('$');
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote on the line
}

std::string unquoted(std::string_view rest) {
    // "#" starts a comment only after a blank, so "pa#ss" stays whole.
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '#' && is_blank(rest[i - 1])) {
            rest = rest.substr(0, i);
            break;
        }
    }
    return std::string(trim_blanks(rest));
}

enum class LineKind { Skip, Variable, Malformed };

LineKind parse_line(std::string_view line, Variable& variable) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) return LineKind::Malformed;
    line = skip_blanks(line);
    if (line.empty() || line.front() == '#') return LineKind::Skip;
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6]))
        line = skip_blanks(line.substr(6));

    std::size_t name_end = 0;
    while (name_end < line.size() && is_name_character(line[name_end])) ++name_end;
    if (name_end == 0) return LineKind::Malformed;
    variable.name = std::string(line.substr(0, name_end));
    std::string_view rest = skip_blanks(line.substr(name_end));
    if (rest.empty() || rest.front() != '=') return LineKind::Malformed;
    rest = skip_blanks(rest.substr(1));

    std::optional<std::string> value;
    if (rest.starts_with('\''))
        value = single_quoted(rest);
    else if (rest.starts_with('"'))
        value = double_quoted(rest);
    else
        value = unquoted(rest);
    // The environment cannot hold a NUL inside a value.
    if (!value || value->find('\0') != std::string::npos) return LineKind::Malformed;
    variable.value = std::move(*value);
    return LineKind::Variable;
}

void apply(std::string_view content) {
    std::size_t offset = 0;
    while (offset < content.size()) {
        std::size_t end = content.find('\n', offset);
        if (end == std::string_view::npos) end = content.size();
        Variable variable;
        switch (parse_line(content.substr(offset, end - offset), variable)) {
            case LineKind::Malformed:
                return;
            case LineKind::Skip:
                break;
            case LineKind::Variable:
                if (!env::get(variable.name)) env::set(variable.name.c_str(), variable.value);
                break;
        }
        offset = end + 1;
    }
}

// Only the current user (or root, who could change anything anyway) may be
// able to write the file.
bool is_trusted(const struct stat& metadata) {
    bool is_owner_trusted = metadata.st_uid == ::geteuid() || metadata.st_uid == 0;
    bool is_writable_by_others = (metadata.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISREG(metadata.st_mode) && is_owner_trusted && !is_writable_by_others;
}

// Reads the file if it is trusted; the checks are made on the open file, so
// the file cannot be swapped between check and read.
std::optional<std::string> read_trusted(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat metadata {};
    std::optional<std::string> content;
    if (::fstat(fd, &metadata) == 0 && is_trusted(metadata)) {
        content.emplace();
        char buffer[8192];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                content.reset();
                break;
            }
            if (count == 0) break;
            content->append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv(std::filesystem::path start) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(start, error).lexically_normal();
    if (error) return std::nullopt;
    if (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
    for (;;) {
        std::filesystem::path candidate = folder / ".env";
        struct stat metadata {};
        if (::stat(candidate.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode)) {
            auto content = read_trusted(candidate);
            if (!content) return std::nullopt;
            apply(*content);
            return candidate;
        }
        if (!folder.has_relative_path()) return std::nullopt;  // the root was searched
        folder = folder.parent_path();
    }
}

}  // namespace orvel_desktop
