#pragma once

// The desktop's log pipeline: every event of the process (shell, backend,
// interface) becomes one line, written to a daily file in the log folder and
// to standard output.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"

namespace orvel_desktop {

using LogClock = std::function<std::chrono::system_clock::time_point()>;
// Receives one finished console line (with its line feed).
using ConsoleWriter = std::function<void(std::string_view line)>;

inline constexpr std::size_t kLogQueueCapacity = 128'000;
inline constexpr std::string_view kLogFilePrefix = "orvel-desktop";
inline constexpr std::string_view kLogFileSuffix = "log";
// Counting the file opened after pruning.
inline constexpr std::size_t kMaxLogFiles = 7;
inline constexpr std::string_view kFileAppenderFailure = "failed to build rolling file appender";

// The log folder: MORVEX_LOG_DIR as given, else "Morvex/Logs" in the user's
// local data folder, else "logs" in the data root. Never fails.
std::filesystem::path log_dir();

// "[frontend]", "[backend ]", "[desktop ]" or "[other   ]" for a target.
std::string_view source_tag(std::string_view target);

// Appends one event as a line (with its line feed) to `out`. Colour marks only
// field names (italic) and their "=" (dimmed). Appending to a string cannot
// fail, so there is no failure to report.
void format_log_line(std::string& out, const orvel_backend::log::Event& event,
                     std::chrono::system_clock::time_point now, bool color);
void format_log_line(std::string& out, const orvel_backend::log::Event& event, bool color);

// "orvel-desktop.2026-01-31.log" for that UTC day.
std::string log_file_name(std::chrono::sys_days day);

// Colour stays on unless NO_COLOR holds a non-empty UTF-8 text.
bool console_color_enabled(const char* no_color);

// Which events pass, by level and target. Read-only once built.
class LevelFilter {
public:
    // INFO and above for every target.
    LevelFilter() = default;

    // A single level name ("trace", "debug", "info", "warn", "error", "off",
    // any letter case) or comma-separated parts, each a level name (the
    // default) or "target=level"; the longest matching target prefix wins.
    static std::optional<LevelFilter> parse(std::string_view spec);
    // The filter for the variable's value: INFO when unset or unparsable.
    static LevelFilter from_variable(const char* value);

    bool enabled(orvel_backend::log::Level level, std::string_view target) const;

private:
    // The least severe level that passes, as a number (TRACE 0 .. ERROR 4);
    // one past ERROR lets nothing through ("off").
    struct Directive {
        std::string target;
        int threshold;
    };

    int default_threshold_ = static_cast<int>(orvel_backend::log::Level::Info);
    std::vector<Directive> directives_;  // longest target first
};

// Where the log writer thread puts lines.
class LineWriter {
public:
    virtual ~LineWriter() = default;
    // `when` is the time the line shows, which decides the day's file.
    virtual void write_line(std::chrono::system_clock::time_point when, std::string_view line) = 0;
    // Called when the queue has no more lines for now.
    virtual void flush() = 0;
};

// One file per UTC day in the log folder, opened for appending. Each time a
// day's file is opened, older files are removed so that at most seven remain.
// Only the log writer thread touches it once it is open. Each line brings the
// time it shows, so a line always lands in the file of its own day or later.
class RollingFileWriter final : public LineWriter {
public:
    // Creates the folder, prunes old files and opens the file of `now`'s day.
    static orvel_backend::Result<std::unique_ptr<RollingFileWriter>> open(
        std::filesystem::path folder, std::chrono::system_clock::time_point now);
    ~RollingFileWriter() override;
    RollingFileWriter(const RollingFileWriter&) = delete;
    RollingFileWriter& operator=(const RollingFileWriter&) = delete;

    // Switches to the new day's file at the first line after UTC midnight.
    void write_line(std::chrono::system_clock::time_point when, std::string_view line) override;
    void flush() override;

private:
    explicit RollingFileWriter(std::filesystem::path folder);
    orvel_backend::Result<void> open_day(std::chrono::sys_days day);
    void remove_old_files() const;

    std::filesystem::path folder_;
    std::FILE* file_ = nullptr;
    std::chrono::sys_days day_{};
};

// A bounded queue in front of a LineWriter, drained by one thread of its own.
// A thread that logs never waits for the writer: when the queue is full the
// new line is dropped.
class NonBlockingWriter {
public:
    static orvel_backend::Result<std::unique_ptr<NonBlockingWriter>> start(
        std::size_t capacity, std::unique_ptr<LineWriter> writer);
    // Writes what is still queued, then ends the thread.
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // False when the queue was full and the line was dropped.
    bool try_push(std::chrono::system_clock::time_point when, std::string_view line);
    // Waits until every queued line has been written.
    void flush();
    std::size_t dropped_lines() const;

private:
    NonBlockingWriter(std::size_t capacity, std::unique_ptr<LineWriter> writer);
    void drain();

    const std::size_t capacity_;
    std::unique_ptr<LineWriter> writer_;
    mutable std::mutex mutex_;
    std::condition_variable has_lines_;
    std::condition_variable idle_;
    struct QueuedLine {
        std::chrono::system_clock::time_point when;
        std::string text;
    };

    std::vector<QueuedLine> queue_;
    bool is_writing_ = false;
    bool is_stopping_ = false;
    std::size_t dropped_ = 0;
    std::thread thread_;
};

struct LogOptions {
    std::filesystem::path folder{};
    LevelFilter filter{};
    bool color = true;
    // Empty: no console output.
    ConsoleWriter console{};
    LogClock clock = [] { return std::chrono::system_clock::now(); };
    std::size_t queue_capacity = kLogQueueCapacity;
};

// The process's sink: filter, file output through the queue, console output.
class DesktopSink final : public orvel_backend::log::Sink {
public:
    DesktopSink(std::unique_ptr<NonBlockingWriter> file_queue, LevelFilter filter, bool color,
                ConsoleWriter console, LogClock clock);
    // Builds the whole pipeline from options; the error's message is the
    // process's stop message.
    static orvel_backend::Result<std::shared_ptr<DesktopSink>> open(LogOptions options);

    bool enabled(orvel_backend::log::Level level, std::string_view target) const override;
    void write(const orvel_backend::log::Event& event) override;

    void flush();
    std::size_t dropped_lines() const;

private:
    std::unique_ptr<NonBlockingWriter> file_queue_;
    LevelFilter filter_;
    bool color_;
    ConsoleWriter console_;
    LogClock clock_;
};

// Kept by run() for the life of the process.
class LoggingHandle {
public:
    explicit LoggingHandle(std::shared_ptr<DesktopSink> sink) : sink_(std::move(sink)) {}
    // Waits until every line so far is in the file; used before the process ends.
    void flush() { sink_->flush(); }

private:
    std::shared_ptr<DesktopSink> sink_;
};

// Builds the pipeline from the environment as it is now and installs it as the
// process-wide sink; any failure stops the process. Logs "tracing initialized".
LoggingHandle setup_logging();

// The interface's own log lines, target "frontend". Unknown levels log at INFO.
void log_frontend(std::string_view level, std::string_view message, std::optional<std::string_view> source);

}  // namespace orvel_desktop
