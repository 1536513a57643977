#include "support/log_capture.hpp"

namespace support {

using orvel_backend::log::Event;
using orvel_backend::log::Level;

struct LogCapture::Recorder : orvel_backend::log::Sink {
    mutable std::mutex mutex;
    std::vector<Event> events;

    bool enabled(Level, std::string_view) const override { return true; }
    void write(const Event& event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
};

LogCapture::LogCapture() : recorder_(std::make_shared<Recorder>()) {
    previous_ = orvel_backend::log::replace_for_tests(recorder_);
}

LogCapture::~LogCapture() { orvel_backend::log::replace_for_tests(previous_); }

std::vector<Event> LogCapture::events() const {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->events;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> lines;
    for (const auto& event : events()) {
        std::string line = std::string(orvel_backend::log::level_name(event.level)) + " " + event.target +
                           ": " + event.message;
        for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool LogCapture::contains(Level level, std::string_view target, std::string_view text) const {
    for (const auto& event : events()) {
        if (event.level == level && event.target == target && event.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

int LogCapture::count(Level level, std::string_view text) const {
    int count = 0;
    for (const auto& event : events()) {
        if (event.level == level && event.message.find(text) != std::string::npos) ++count;
    }
    return count;
}

std::string LogCapture::dump() const {
    std::string text;
    for (const auto& line : lines()) text += line + "\n";
    return text;
}

}  // namespace support
