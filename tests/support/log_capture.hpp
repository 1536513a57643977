#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace support {

// Captures every event logged while it lives (all levels), replacing the
// process-wide sink for that time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<orvel_backend::log::Event> events() const;
    // "LEVEL target: message k=v" per event, for readable failure output.
    std::vector<std::string> lines() const;
    bool contains(orvel_backend::log::Level level, std::string_view target, std::string_view text) const;
    int count(orvel_backend::log::Level level, std::string_view text) const;
    std::string dump() const;

private:
    struct Recorder;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<orvel_backend::log::Sink> previous_;
};

}  // namespace support
