#include "desktop/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvel_desktop {

[[noreturn]] void fatal(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // No static destructors or atexit handlers: other threads may still be
    // running and the log writer must not record this.
    std::_Exit(101);
}

}  // namespace orvel_desktop
