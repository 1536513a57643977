#include "desktop/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "desktop/data_root.hpp"
#include "desktop/fatal.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;
using orvel_backend::AppError;
using orvel_backend::Result;
using std::chrono::system_clock;

constexpr std::string_view kFrontendTarget = "frontend";
constexpr std::string_view kDesktopTarget = "orvel_desktop";
constexpr std::size_t kTagPrefixLength = 13;  // "orvel_backend" and "orvel_desktop"
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kDimmed = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

const char* env(const char* name) {
    return std::getenv(name);
}

// A variable that is set to a valid UTF-8 text.
std::optional<std::string_view> utf8_variable(const char* value) {
    if (value == nullptr || !orvel_backend::text::is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

constexpr int kOffThreshold = static_cast<int>(log::Level::Error) + 1;

// The threshold a level name stands for; empty when it names no level.
std::optional<int> parse_level_name(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"trace", static_cast<int>(log::Level::Trace)}, {"debug", static_cast<int>(log::Level::Debug)},
        {"info", static_cast<int>(log::Level::Info)},   {"warn", static_cast<int>(log::Level::Warn)},
        {"error", static_cast<int>(log::Level::Error)}, {"off", kOffThreshold},
    };
    auto lower = orvel_backend::text::to_lower_ascii(trim(name));
    for (auto [level_name, threshold] : kNames) {
        if (lower == level_name) return threshold;
    }
    return std::nullopt;
}

void append_utc_time(std::string& out, system_clock::time_point now) {
    using namespace std::chrono;
    auto millis = floor<milliseconds>(now);
    auto day = floor<days>(millis);
    year_month_day date{day};
    hh_mm_ss time{millis - day};
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                   static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                   time.seconds().count(), time.subseconds().count());
}

void append_field(std::string& out, const log::Field& field, bool color) {
    out += ' ';
    if (color) {
        out += kItalic;
        out += field.name;
        out += kReset;
        out += kDimmed;
        out += '=';
        out += kReset;
    } else {
        out += field.name;
        out += '=';
    }
    if (field.display) {
        out += field.value;
    } else {
        out += orvel_backend::text::debug_quote(field.value);
    }
}

void write_to_stdout(std::string_view line) {
    // Without a console the write fails; the line is lost and nothing else happens.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

system_clock::time_point system_now() {
    return system_clock::now();
}

std::optional<std::filesystem::path> local_data_folder() {
    if (auto xdg = utf8_variable(env("XDG_DATA_HOME")); xdg && !xdg->empty()) {
        std::filesystem::path folder(*xdg);
        // Relative values are invalid by the XDG rules and are ignored.
        if (folder.is_absolute()) return folder;
    }
    if (auto home = utf8_variable(env("HOME")); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return std::nullopt;
}

struct OldLogFile {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
};

bool is_log_file_name(const std::string& name) {
    return name.starts_with(kLogFilePrefix) && name.ends_with(kLogFileSuffix);
}

}  // namespace

std::filesystem::path log_dir() {
    // An empty value names no folder at all, so it counts as unset.
    if (auto chosen = utf8_variable(env("MORVEX_LOG_DIR")); chosen && !chosen->empty()) {
        return std::filesystem::path(*chosen);
    }
    if (auto local = local_data_folder()) {
        auto folder = *local / "Morvex" / "Logs";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error) return folder;
    }
    auto folder = orvel_home() / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string_view source_tag(std::string_view target) {
    if (target == kFrontendTarget ||
        (target.starts_with(kFrontendTarget) && target.substr(kFrontendTarget.size()).starts_with("::"))) {
        return "[frontend]";
    }
    if (target.size() >= kTagPrefixLength) {
        auto head = target.substr(0, kTagPrefixLength);
        if (head == "orvel_backend") return "[backend ]";
        if (head == "orvel_desktop") return "[desktop ]";
    }
    return "[other   ]";
}

void format_log_line(std::string& out, const log::Event& event, system_clock::time_point now, bool color) {
    append_utc_time(out, now);
    fmt::format_to(std::back_inserter(out), " {} {:>5} {}: ", source_tag(event.target),
                   log::level_name(event.level), event.target);
    out += event.message;
    for (const auto& field : event.fields) {
        if (field.name.starts_with("log.")) continue;
        append_field(out, field, color);
    }
    out += '\n';
}

void format_log_line(std::string& out, const log::Event& event, bool color) {
    format_log_line(out, event, system_clock::now(), color);
}

std::string log_file_name(std::chrono::sys_days day) {
    std::chrono::year_month_day date{day};
    return fmt::format("{}.{:04}-{:02}-{:02}.{}", kLogFilePrefix, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       kLogFileSuffix);
}

bool console_color_enabled(const char* no_color) {
    auto value = utf8_variable(no_color);
    return !value || value->empty();
}

std::optional<LevelFilter> LevelFilter::parse(std::string_view spec) {
    LevelFilter filter;
    bool has_part = false;
    std::size_t start = 0;
    while (start <= spec.size()) {
        auto end = spec.find(',', start);
        if (end == std::string_view::npos) end = spec.size();
        auto part = trim(spec.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        has_part = true;
        auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            auto level = parse_level_name(part);
            if (!level) return std::nullopt;
            filter.default_threshold_ = *level;
            continue;
        }
        auto target = trim(part.substr(0, equals));
        auto level = parse_level_name(part.substr(equals + 1));
        if (target.empty() || !level) return std::nullopt;
        // A later directive for the same target replaces the earlier one.
        std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
        filter.directives_.push_back({std::string(target), *level});
    }
    if (!has_part) return std::nullopt;
    std::stable_sort(
        filter.directives_.begin(), filter.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

LevelFilter LevelFilter::from_variable(const char* value) {
    auto text = utf8_variable(value);
    if (!text) return LevelFilter();
    return parse(*text).value_or(LevelFilter());
}

bool LevelFilter::enabled(log::Level level, std::string_view target) const {
    int threshold = default_threshold_;
    for (const auto& directive : directives_) {
        if (target.starts_with(directive.target)) {
            threshold = directive.threshold;
            break;
        }
    }
    return static_cast<int>(level) >= threshold;
}

RollingFileWriter::RollingFileWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

RollingFileWriter::~RollingFileWriter() {
    if (file_) std::fclose(file_);
}

Result<std::unique_ptr<RollingFileWriter>> RollingFileWriter::open(std::filesystem::path folder,
                                                                   system_clock::time_point now) {
    std::unique_ptr<RollingFileWriter> writer(new RollingFileWriter(std::move(folder)));
    std::error_code error;
    std::filesystem::create_directories(writer->folder_, error);
    if (error) {
        return std::unexpected(AppError::internal(
            fmt::format("cannot create {}: {}", writer->folder_.string(), error.message())));
    }
    auto today = std::chrono::floor<std::chrono::days>(now);
    if (auto opened = writer->open_day(today); !opened) return std::unexpected(opened.error());
    return writer;
}

Result<void> RollingFileWriter::open_day(std::chrono::sys_days day) {
    remove_old_files();
    auto path = folder_ / log_file_name(day);
    // "e": the file is not inherited by the processes we start.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) {
        return std::unexpected(
            AppError::internal(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
    }
    if (file_) std::fclose(file_);
    file_ = file;
    day_ = day;
    return {};
}

void RollingFileWriter::remove_old_files() const {
    std::vector<OldLogFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || !is_log_file_name(it->path().filename().string())) continue;
        auto modified = it->last_write_time(entry_error);
        if (entry_error) modified = std::filesystem::file_time_type::min();
        files.push_back({it->path(), modified});
    }
    if (error) {
        std::fprintf(stderr, "Failed to list old log files in %s: %s\n", folder_.c_str(),
                     error.message().c_str());
    }
    if (files.size() < kMaxLogFiles) return;
    // Oldest first; the date in the name orders files written within one clock tick.
    std::sort(files.begin(), files.end(), [](const OldLogFile& a, const OldLogFile& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        return a.path.filename() < b.path.filename();
    });
    auto excess = files.size() - (kMaxLogFiles - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code remove_error;
        std::filesystem::remove(files[i].path, remove_error);
        if (remove_error) {
            std::fprintf(stderr, "Failed to delete old log file %s: %s\n", files[i].path.c_str(),
                         remove_error.message().c_str());
        }
    }
}

void RollingFileWriter::write_line(system_clock::time_point when, std::string_view line) {
    // A line stamped just before midnight but queued behind the first line of
    // the new day goes to the new file: files only move forward.
    auto today = std::chrono::floor<std::chrono::days>(when);
    if (today > day_) {
        if (auto opened = open_day(today); !opened) {
            // Keep writing to the previous day's file; try again tomorrow.
            std::fprintf(stderr, "Failed to start a new log file: %s\n", opened.error().message().c_str());
            day_ = today;
        }
    }
    if (file_) std::fwrite(line.data(), 1, line.size(), file_);
}

void RollingFileWriter::flush() {
    if (file_) std::fflush(file_);
}

NonBlockingWriter::NonBlockingWriter(std::size_t capacity, std::unique_ptr<LineWriter> writer)
    : capacity_(capacity), writer_(std::move(writer)) {}

Result<std::unique_ptr<NonBlockingWriter>> NonBlockingWriter::start(std::size_t capacity,
                                                                    std::unique_ptr<LineWriter> writer) {
    std::unique_ptr<NonBlockingWriter> queue(new NonBlockingWriter(capacity, std::move(writer)));
    try {
        queue->thread_ = std::thread([raw = queue.get()] { raw->drain(); });
    } catch (const std::system_error& failure) {
        return std::unexpected(
            AppError::internal(fmt::format("failed to start the log writer thread: {}", failure.what())));
    }
    return queue;
}

NonBlockingWriter::~NonBlockingWriter() {
    {
        std::lock_guard lock(mutex_);
        is_stopping_ = true;
    }
    has_lines_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool NonBlockingWriter::try_push(system_clock::time_point when, std::string_view line) {
    QueuedLine copy{when, std::string(line)};
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(copy));
    }
    has_lines_.notify_one();
    return true;
}

void NonBlockingWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !is_writing_; });
}

std::size_t NonBlockingWriter::dropped_lines() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void NonBlockingWriter::drain() {
    std::vector<QueuedLine> batch;
    std::unique_lock lock(mutex_);
    while (true) {
        has_lines_.wait(lock, [this] { return !queue_.empty() || is_stopping_; });
        if (queue_.empty()) return;
        // Take the whole queue at once so that loggers wait only for a swap.
        batch.swap(queue_);
        is_writing_ = true;
        lock.unlock();
        for (const auto& line : batch) writer_->write_line(line.when, line.text);
        writer_->flush();
        batch.clear();
        lock.lock();
        is_writing_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

DesktopSink::DesktopSink(std::unique_ptr<NonBlockingWriter> file_queue, LevelFilter filter, bool color,
                         ConsoleWriter console, LogClock clock)
    : file_queue_(std::move(file_queue)),
      filter_(std::move(filter)),
      color_(color),
      console_(std::move(console)),
      clock_(std::move(clock)) {}

Result<std::shared_ptr<DesktopSink>> DesktopSink::open(LogOptions options) {
    auto file = RollingFileWriter::open(options.folder, options.clock());
    if (!file) return std::unexpected(AppError::internal(std::string(kFileAppenderFailure)));
    auto queue = TRY(NonBlockingWriter::start(options.queue_capacity, std::move(*file)));
    return std::make_shared<DesktopSink>(std::move(queue), std::move(options.filter), options.color,
                                         std::move(options.console), std::move(options.clock));
}

bool DesktopSink::enabled(log::Level level, std::string_view target) const {
    return filter_.enabled(level, target);
}

void DesktopSink::write(const log::Event& event) {
    // One buffer per thread: formatting allocates only while lines grow.
    thread_local std::string line;
    auto now = clock_();
    line.clear();
    format_log_line(line, event, now, false);
    file_queue_->try_push(now, line);
    if (!console_) return;
    if (color_) {
        line.clear();
        format_log_line(line, event, now, true);
    }
    console_(line);
}

void DesktopSink::flush() {
    file_queue_->flush();
}

std::size_t DesktopSink::dropped_lines() const {
    return file_queue_->dropped_lines();
}

LoggingHandle setup_logging() {
    auto folder = log_dir();

    auto file = RollingFileWriter::open(folder, system_now());
    if (!file) fatal(kFileAppenderFailure);

    auto queue = NonBlockingWriter::start(kLogQueueCapacity, std::move(*file));
    if (!queue) fatal(queue.error().message());

    auto filter = LevelFilter::from_variable(env("MORVEX_LOG"));
    bool color = console_color_enabled(env("NO_COLOR"));
    auto sink = std::make_shared<DesktopSink>(std::move(*queue), std::move(filter), color, write_to_stdout,
                                              system_now);

    if (!log::install(sink)) fatal("a log pipeline is already installed");
    log::emit(log::Level::Info, kDesktopTarget, "tracing initialized",
              {log::display_field("log_dir", folder.string())});
    return LoggingHandle(std::move(sink));
}

void log_frontend(std::string_view level, std::string_view message, std::optional<std::string_view> source) {
    // Exact, case-sensitive names; anything else is INFO.
    auto event_level = log::Level::Info;
    if (level == "error") {
        event_level = log::Level::Error;
    } else if (level == "warn") {
        event_level = log::Level::Warn;
    } else if (level == "debug") {
        event_level = log::Level::Debug;
    } else if (level == "trace") {
        event_level = log::Level::Trace;
    }
    if (!log::enabled(event_level, kFrontendTarget)) return;
    log::emit(event_level, kFrontendTarget, std::string(message),
              {log::field("source", source.value_or(kFrontendTarget))});
}

}  // namespace orvel_desktop
