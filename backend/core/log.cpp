#include "core/log.hpp"

#include <atomic>
#include <mutex>

#include "core/uuid.hpp"

namespace orvel_backend::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> installed_sink;

std::shared_ptr<Sink> current_sink() {
    std::lock_guard lock(sink_mutex);
    return installed_sink;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

Field field(std::string name, std::string_view value) { return {std::move(name), std::string(value), false}; }
Field field(std::string name, long long value) { return {std::move(name), std::to_string(value), true}; }
Field field(std::string name, const Uuid& value) { return {std::move(name), value.to_string(), true}; }
Field display_field(std::string name, std::string value) { return {std::move(name), std::move(value), true}; }

bool install(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sink_mutex);
    if (installed_sink) return false;
    installed_sink = std::move(sink);
    return true;
}

std::shared_ptr<Sink> replace_for_tests(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(sink_mutex);
    std::swap(installed_sink, sink);
    return sink;
}

bool enabled(Level level, std::string_view target) {
    auto sink = current_sink();
    return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
    auto sink = current_sink();
    if (!sink || !sink->enabled(level, target)) return;
    sink->write(Event{level, std::string(target), std::move(message), std::move(fields)});
}

}  // namespace orvel_backend::log
