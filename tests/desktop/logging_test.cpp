#include "desktop/logging.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = orvel_backend::log;
using namespace std::chrono;
using namespace std::chrono_literals;
using log::Level;
using orvel_desktop::DesktopSink;
using orvel_desktop::LevelFilter;
using orvel_desktop::LogOptions;

// 2026-01-31T09:05:07.042Z
const system_clock::time_point kMorning = sys_days{2026y / January / 31} + 9h + 5min + 7s + 42ms;

log::Event event(Level level, std::string target, std::string message, std::vector<log::Field> fields = {}) {
    return log::Event{level, std::move(target), std::move(message), std::move(fields)};
}

std::string line_of(const log::Event& e, system_clock::time_point now = kMorning, bool color = false) {
    std::string out;
    orvel_desktop::format_log_line(out, e, now, color);
    return out;
}

using support::read_file;
using support::ScopedEnv;
using support::TempDir;


// A clock the test moves by hand; the log writer thread reads it too.
class FakeClock {
public:
    explicit FakeClock(system_clock::time_point start) : now_(start.time_since_epoch().count()) {}
    void set(system_clock::time_point now) { now_ = now.time_since_epoch().count(); }
    orvel_desktop::LogClock clock() {
        return [this] { return system_clock::time_point(system_clock::duration(now_.load())); };
    }

private:
    std::atomic<system_clock::rep> now_;
};

std::set<std::string> log_files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(LogLine, Layout) {
    struct Case {
        log::Event event;
        std::string expected;
    };
    const Case cases[] = {
        {event(Level::Warn, "frontend", "upload failed", {log::field("source", "editor")}),
         "2026-01-31T09:05:07.042Z [frontend]  WARN frontend: upload failed source=\"editor\"\n"},
        {event(Level::Info, "orvel_desktop", "tracing initialized",
               {log::display_field("log_dir", "/tmp/a b")}),
         "2026-01-31T09:05:07.042Z [desktop ]  INFO orvel_desktop: tracing initialized log_dir=/tmp/a b\n"},
        {event(Level::Error, "orvel_backend::auth", "denied"),
         "2026-01-31T09:05:07.042Z [backend ] ERROR orvel_backend::auth: denied\n"},
        {event(Level::Debug, "hyper::proto", "read", {log::field("bytes", 12LL)}),
         "2026-01-31T09:05:07.042Z [other   ] DEBUG hyper::proto: read bytes=12\n"},
        {event(Level::Trace, "orvel_llm_core::claude", ""),
         "2026-01-31T09:05:07.042Z [other   ] TRACE orvel_llm_core::claude: \n"},
        // The message is written as it is; only field values are escaped.
        {event(Level::Info, "orvel_backend", "say \"hi\"",
               {log::field("text", "a\"b\\c\nd\te\r\x1b\x7f\xc2\x85 é"), log::field("empty", "")}),
         "2026-01-31T09:05:07.042Z [backend ]  INFO orvel_backend: say \"hi\" "
         "text=\"a\\\"b\\\\c\\nd\\te\\r\\u{1b}\\u{7f}\\u{85} é\" empty=\"\"\n"},
        {event(Level::Info, "orvel_backend", "request",
               {log::field("log.target", "x"), log::field("method", "GET"), log::field("log.line", 7LL)}),
         "2026-01-31T09:05:07.042Z [backend ]  INFO orvel_backend: request method=\"GET\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_of(c.event), c.expected);
}

TEST(LogLine, TimeHasThreeTruncatedDigitsAndZ) {
    struct Case {
        system_clock::time_point now;
        std::string prefix;
    };
    const Case cases[] = {
        {sys_days{2026y / March / 4} + 1h + 2min + 3s + 999us, "2026-03-04T01:02:03.000Z "},
        {sys_days{2026y / December / 31} + 23h + 59min + 59s + 999999us, "2026-12-31T23:59:59.999Z "},
        {sys_days{2027y / January / 1}, "2027-01-01T00:00:00.000Z "},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(line_of(event(Level::Info, "x", "m"), c.now), testing::StartsWith(c.prefix));
    }
}

TEST(LogLine, ColourMarksOnlyFieldNamesAndEquals) {
    auto line = line_of(event(Level::Info, "frontend", "page loaded",
                              {log::field("source", "frontend"), log::display_field("dir", "/x")}),
                        kMorning, true);
    EXPECT_EQ(line,
              "2026-01-31T09:05:07.042Z [frontend]  INFO frontend: page loaded "
              "\x1b[3msource\x1b[0m\x1b[2m=\x1b[0m\"frontend\" \x1b[3mdir\x1b[0m\x1b[2m=\x1b[0m/x\n");
}

TEST(SourceTag, ByTarget) {
    struct Case {
        const char* target;
        const char* tag;
    };
    for (auto [target, tag] : std::initializer_list<Case>{
             {"frontend", "[frontend]"},
             {"frontend::x", "[frontend]"},
             {"frontendx", "[other   ]"},
             {"frontend:", "[other   ]"},
             {"Frontend", "[other   ]"},
             {"orvel_backend", "[backend ]"},
             {"orvel_backend::auth", "[backend ]"},
             {"orvel_backendx", "[backend ]"},
             {"orvel_backen", "[other   ]"},
             {"orvel_desktop", "[desktop ]"},
             {"orvel_desktop::run", "[desktop ]"},
             {"Orvel_desktop", "[other   ]"},
             {"orvel_llm_core", "[other   ]"},
             {"orvel_llm_core::claude", "[other   ]"},
             {"hyper::client::connect", "[other   ]"},
             {"", "[other   ]"},
         }) {
        EXPECT_EQ(orvel_desktop::source_tag(target), tag) << "target: '" << target << "'";
    }
}

TEST(LogFrontend, LevelByExactNameAndDefaultSource) {
    struct Case {
        const char* level;
        Level expected;
    };
    for (auto [level, expected] : std::initializer_list<Case>{
             {"error", Level::Error},
             {"warn", Level::Warn},
             {"debug", Level::Debug},
             {"trace", Level::Trace},
             {"info", Level::Info},
             {"INFO", Level::Info},
             {"Warn", Level::Info},
             {"WARN", Level::Info},
             {"warning", Level::Info},
             {"ERROR", Level::Info},
             {"", Level::Info},
         }) {
        support::LogCapture capture;
        orvel_desktop::log_frontend(level, "page loaded", std::nullopt);
        auto events = capture.events();
        ASSERT_EQ(events.size(), 1u) << "level: '" << level << "'";
        EXPECT_EQ(events[0].level, expected) << "level: '" << level << "'";
        EXPECT_EQ(events[0].target, "frontend");
        EXPECT_EQ(events[0].message, "page loaded");
        ASSERT_EQ(events[0].fields.size(), 1u);
        EXPECT_EQ(events[0].fields[0].name, "source");
        EXPECT_EQ(events[0].fields[0].value, "frontend");
        EXPECT_FALSE(events[0].fields[0].display);
    }
}

TEST(LogFrontend, LineEndsWithSource) {
    support::LogCapture capture;
    orvel_desktop::log_frontend("info", "page loaded", std::nullopt);
    orvel_desktop::log_frontend("warn", "upload failed", "editor");
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_THAT(line_of(events[0]),
                testing::EndsWith("[frontend]  INFO frontend: page loaded source=\"frontend\"\n"));
    EXPECT_THAT(line_of(events[1]),
                testing::EndsWith("[frontend]  WARN frontend: upload failed source=\"editor\"\n"));
}

TEST(LevelFilterTest, FromVariable) {
    struct Case {
        const char* value;
        Level level;
        const char* target;
        bool enabled;
    };
    for (auto [value, level, target, enabled] : std::initializer_list<Case>{
             {nullptr, Level::Info, "orvel_desktop", true},
             {nullptr, Level::Debug, "orvel_desktop", false},
             {nullptr, Level::Debug, "frontend", false},
             {"", Level::Info, "x", true},
             {"", Level::Debug, "x", false},
             {"debug", Level::Debug, "x", true},
             {"debug", Level::Trace, "x", false},
             {"DEBUG", Level::Debug, "x", true},
             {" Warn ", Level::Info, "x", false},
             {"warn", Level::Warn, "x", true},
             {"error", Level::Warn, "x", false},
             {"trace", Level::Trace, "x", true},
             {"off", Level::Error, "x", false},
             {"junk", Level::Info, "x", true},
             {"junk", Level::Debug, "x", false},
             {"warning", Level::Info, "x", true},
             {"\xff", Level::Info, "x", true},
             {"info,orvel_backend=loud", Level::Debug, "orvel_backend", false},
             {"info,=debug", Level::Debug, "x", false},
             {"info,orvel_backend::db=debug", Level::Debug, "orvel_backend::db::pool", true},
             {"info,orvel_backend::db=debug", Level::Debug, "orvel_backend::auth", false},
             {"info,orvel_backend::db=debug", Level::Info, "orvel_backend::auth", true},
             {"warn,orvel_backend=info,orvel_backend::db=trace", Level::Trace, "orvel_backend::db", true},
             {"warn,orvel_backend=info,orvel_backend::db=trace", Level::Debug, "orvel_backend::auth", false},
             {"warn,orvel_backend=info,orvel_backend::db=trace", Level::Info, "orvel_backend::auth", true},
             {"warn,orvel_backend=info,orvel_backend::db=trace", Level::Info, "orvel_desktop", false},
             // Order does not matter: the longest prefix wins.
             {"orvel_backend::db=trace,orvel_backend=error", Level::Trace, "orvel_backend::db", true},
             {"orvel_backend::db=trace,orvel_backend=error", Level::Warn, "orvel_backend::auth", false},
             {"orvel_backend=off", Level::Error, "orvel_backend::auth", false},
             // Without a default level, other targets keep INFO.
             {"orvel_backend=debug", Level::Info, "frontend", true},
             {"orvel_backend=debug", Level::Debug, "frontend", false},
             {"debug,", Level::Debug, "x", true},
         }) {
        auto filter = LevelFilter::from_variable(value);
        EXPECT_EQ(filter.enabled(level, target), enabled)
            << "filter: '" << (value ? value : "(unset)") << "' level " << log::level_name(level)
            << " target " << target;
    }
}

TEST(ConsoleColour, ByNoColor) {
    struct Case {
        const char* no_color;
        bool color;
    };
    for (auto [no_color, color] : std::initializer_list<Case>{
             {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"false", false}, {"\xff\xfe", true}}) {
        EXPECT_EQ(orvel_desktop::console_color_enabled(no_color), color)
            << "NO_COLOR: " << (no_color ? no_color : "(unset)");
    }
}

TEST(LogFileName, IsUtcDate) {
    EXPECT_EQ(orvel_desktop::log_file_name(sys_days{2026y / January / 31}), "orvel-desktop.2026-01-31.log");
    EXPECT_EQ(orvel_desktop::log_file_name(sys_days{2025y / March / 9}), "orvel-desktop.2025-03-09.log");
}

class LogFolderTest : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(LogFolderTest, KeepsSixNewestOldFilesPlusCurrent) {
    auto start = sys_days{2025y / December / 1};
    auto base_time = fs::file_time_type::clock::now() - 100h;
    for (int i = 0; i < 10; ++i) {
        auto path = dir.path() / orvel_desktop::log_file_name(start + days{i});
        std::ofstream(path) << "old\n";
        fs::last_write_time(path, base_time + hours{i});
    }
    // Not log files by name or kind: left alone.
    std::ofstream(dir.path() / "orvel-desktop.notes.txt") << "keep";
    std::ofstream(dir.path() / "other.log") << "keep";
    fs::create_directory(dir.path() / "orvel-desktop.archive.log");

    auto writer = orvel_desktop::RollingFileWriter::open(dir.path(), kMorning);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();

    std::set<std::string> expected = {"orvel-desktop.notes.txt", "other.log", "orvel-desktop.archive.log",
                                      "orvel-desktop.2026-01-31.log"};
    for (int i = 4; i < 10; ++i) expected.insert(orvel_desktop::log_file_name(start + days{i}));
    EXPECT_EQ(log_files_in(dir.path()), expected);
}

TEST_F(LogFolderTest, EightDaysLeaveSevenFilesEachWithItsLines) {
    FakeClock clock(kMorning);
    LogOptions options{.folder = dir.path() / "new" / "logs", .clock = clock.clock()};
    auto sink = DesktopSink::open(options);
    ASSERT_TRUE(sink.has_value()) << sink.error().message();
    auto first_day = sys_days{2026y / January / 31};
    for (int day = 0; day < 8; ++day) {
        // The switch happens at the first line after midnight.
        clock.set(first_day + days{day});
        (*sink)->write(event(Level::Info, "orvel_desktop", fmt::format("start of day {}", day)));
        clock.set(first_day + days{day} + 23h + 59min + 59s + 999ms);
        (*sink)->write(event(Level::Info, "orvel_desktop", fmt::format("late on day {}", day)));
    }
    (*sink)->flush();
    auto names = log_files_in(options.folder);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_FALSE(names.contains("orvel-desktop.2026-01-31.log"));
    EXPECT_TRUE(names.contains("orvel-desktop.2026-02-01.log"));
    EXPECT_TRUE(names.contains("orvel-desktop.2026-02-07.log"));
    EXPECT_EQ(read_file(options.folder / "orvel-desktop.2026-02-05.log"),
              "2026-02-05T00:00:00.000Z [desktop ]  INFO orvel_desktop: start of day 5\n"
              "2026-02-05T23:59:59.999Z [desktop ]  INFO orvel_desktop: late on day 5\n");
}

TEST_F(LogFolderTest, RestartOnTheSameDayAppends) {
    FakeClock clock(kMorning);
    for (const char* message : {"first run", "second run"}) {
        auto sink = DesktopSink::open({.folder = dir.path(), .clock = clock.clock()});
        ASSERT_TRUE(sink.has_value());
        (*sink)->write(event(Level::Info, "orvel_desktop", message));
    }
    EXPECT_EQ(read_file(dir.path() / "orvel-desktop.2026-01-31.log"),
              "2026-01-31T09:05:07.042Z [desktop ]  INFO orvel_desktop: first run\n"
              "2026-01-31T09:05:07.042Z [desktop ]  INFO orvel_desktop: second run\n");
}

TEST_F(LogFolderTest, UncreatableFolderFailsToOpen) {
    std::ofstream(dir.path() / "plain-file") << "x";
    auto sink = DesktopSink::open({.folder = dir.path() / "plain-file" / "logs"});
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().message(), "failed to build rolling file appender");
}

TEST_F(LogFolderTest, FilterAndColourApplyToBothOutputs) {
    struct Case {
        bool color;
        bool console_has_escapes;
    };
    for (auto [color, console_has_escapes] : {Case{true, true}, Case{false, false}}) {
        TempDir folder;
        std::string console;
        auto sink = DesktopSink::open({.folder = folder.path(),
                                       .color = color,
                                       .console = [&](std::string_view line) { console += line; },
                                       .clock = [] { return kMorning; }});
        ASSERT_TRUE(sink.has_value());
        // Events reach the sink only past its filter, as the log facade does.
        for (auto level : {Level::Debug, Level::Info}) {
            auto e = event(level, "frontend", "page loaded", {log::field("source", "frontend")});
            if ((*sink)->enabled(e.level, e.target)) (*sink)->write(e);
        }
        (*sink)->flush();
        std::string plain =
            "2026-01-31T09:05:07.042Z [frontend]  INFO frontend: page loaded source=\"frontend\"\n";
        EXPECT_EQ(read_file(folder.path() / "orvel-desktop.2026-01-31.log"), plain);
        EXPECT_EQ(console.find('\x1b') != std::string::npos, console_has_escapes);
        if (!console_has_escapes) {
            EXPECT_EQ(console, plain);
        }
    }
}

// Holds the writer thread inside its first line until released.
class BlockingLineWriter final : public orvel_desktop::LineWriter {
public:
    BlockingLineWriter(std::latch& entered, std::latch& release, std::vector<std::string>& lines)
        : entered_(entered), release_(release), lines_(lines) {}
    void write_line(system_clock::time_point, std::string_view line) override {
        if (lines_.empty()) {
            entered_.count_down();
            release_.wait();
        }
        lines_.emplace_back(line);
    }
    void flush() override {}

private:
    std::latch& entered_;
    std::latch& release_;
    std::vector<std::string>& lines_;
};

TEST(NonBlockingWriterTest, DropsNewLinesWhenFull) {
    std::latch entered(1), release(1);
    std::vector<std::string> written;
    auto queue = orvel_desktop::NonBlockingWriter::start(
        2, std::make_unique<BlockingLineWriter>(entered, release, written));
    ASSERT_TRUE(queue.has_value());
    EXPECT_TRUE((*queue)->try_push(kMorning, "a"));
    entered.wait();  // "a" is out of the queue, the writer is stuck on it
    EXPECT_TRUE((*queue)->try_push(kMorning, "b"));
    EXPECT_TRUE((*queue)->try_push(kMorning, "c"));
    EXPECT_FALSE((*queue)->try_push(kMorning, "d"));
    EXPECT_FALSE((*queue)->try_push(kMorning, "e"));
    release.count_down();
    (*queue)->flush();
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ((*queue)->dropped_lines(), 2u);
    // Room again once drained.
    EXPECT_TRUE((*queue)->try_push(kMorning, "f"));
    (*queue)->flush();
    EXPECT_EQ(written.back(), "f");
}

TEST(NonBlockingWriterTest, WritesQueuedLinesBeforeStopping) {
    std::vector<std::string> written;
    std::latch entered(1), release(0);
    {
        auto queue = orvel_desktop::NonBlockingWriter::start(
            100, std::make_unique<BlockingLineWriter>(entered, release, written));
        ASSERT_TRUE(queue.has_value());
        for (int i = 0; i < 50; ++i) (*queue)->try_push(kMorning, std::to_string(i));
    }
    ASSERT_EQ(written.size(), 50u);
    EXPECT_EQ(written.back(), "49");
}

TEST(LogDir, ExplicitFolderIsUsedAsGivenAndNotCreated) {
    TempDir dir;
    auto chosen = dir.path() / "not" / "yet";
    ScopedEnv log_dir_env("MORVEX_LOG_DIR", chosen.c_str());
    EXPECT_EQ(orvel_desktop::log_dir(), chosen);
    EXPECT_FALSE(fs::exists(chosen));
}

TEST(LogDir, LocalDataFolderThenDataRoot) {
    TempDir dir;
    ScopedEnv log_dir_env("MORVEX_LOG_DIR", nullptr);
    ScopedEnv home_env("ORVEL_HOME", (dir.path() / "home").c_str());
    {
        ScopedEnv xdg_env("XDG_DATA_HOME", (dir.path() / "data").c_str());
        EXPECT_EQ(orvel_desktop::log_dir(), dir.path() / "data" / "Morvex" / "Logs");
        EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "Morvex" / "Logs"));
    }
    {
        std::ofstream(dir.path() / "blocked") << "x";
        ScopedEnv xdg_env("XDG_DATA_HOME", (dir.path() / "blocked").c_str());
        EXPECT_EQ(orvel_desktop::log_dir(), dir.path() / "home" / "logs");
        EXPECT_TRUE(fs::is_directory(dir.path() / "home" / "logs"));
    }
}

class SetupLogging : public testing::Test {
protected:
    void SetUp() override { previous_ = log::replace_for_tests(nullptr); }
    void TearDown() override { log::replace_for_tests(previous_); }

    TempDir dir;

private:
    std::shared_ptr<log::Sink> previous_;
};

TEST_F(SetupLogging, FirstLineIsTracingInitialized) {
    auto folder = dir.path() / "made" / "by" / "writer";
    ScopedEnv log_dir_env("MORVEX_LOG_DIR", folder.c_str());
    ScopedEnv filter_env("MORVEX_LOG", nullptr);
    ScopedEnv no_color_env("NO_COLOR", "1");
    auto handle = orvel_desktop::setup_logging();
    orvel_desktop::log_frontend("debug", "hidden", std::nullopt);
    handle.flush();

    auto names = log_files_in(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(*names.begin(), testing::MatchesRegex("orvel-desktop\\.[0-9]{4}-[0-9]{2}-[0-9]{2}\\.log"));
    auto text = read_file(folder / *names.begin());
    EXPECT_THAT(
        text, testing::MatchesRegex(
                  "[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z \\[desktop \\]  INFO orvel_desktop: tracing initialized "
                  "log_dir=" +
                  folder.string() + "\n"));
}

TEST_F(SetupLogging, UnusableFolderStopsTheProcess) {
    // Forked without re-running the binary, so the child makes no temporary
    // folder of its own that nobody would remove after it dies.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::ofstream(dir.path() / "plain-file") << "x";
    ScopedEnv log_dir_env("MORVEX_LOG_DIR", (dir.path() / "plain-file" / "logs").c_str());
    EXPECT_EXIT(orvel_desktop::setup_logging(), testing::ExitedWithCode(101),
                "failed to build rolling file appender");
}

}  // namespace
