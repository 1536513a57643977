#include "core/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace orvel_backend::fs {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (!content) return std::unexpected(io_error_text(content.error()));
    if (!text::is_valid_utf8(*content)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*content);
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

}  // namespace orvel_backend::fs
