#pragma once

// The process-wide structured log. Code logs events (level, target, message,
// named fields); one sink, installed once at start, filters and writes them.
// Until a sink is installed events are dropped, which keeps unit tests quiet.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend {
class Uuid;
}

namespace orvel_backend::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE" .. "ERROR"

struct Field {
    std::string name;
    std::string value;
    // Display form is written as it is; debug form (the default) quotes and
    // escapes text values.
    bool display = false;
};

// A text value, shown quoted.
Field field(std::string name, std::string_view value);
// A number, shown as it is.
Field field(std::string name, long long value);
// A UUID is not text: shown unquoted, hyphenated.
Field field(std::string name, const Uuid& value);
// Any value shown unquoted (for example a folder path).
Field display_field(std::string name, std::string value);

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Event& event) = 0;
};

// Installs the process-wide sink; false when one is already installed.
bool install(std::shared_ptr<Sink> sink);
// Replaces the sink (tests only): returns the previous one.
std::shared_ptr<Sink> replace_for_tests(std::shared_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

// Formatting happens only when the level passes the filter.
template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace orvel_backend::log
