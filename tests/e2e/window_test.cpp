// The real executable with a display: an Xvfb server of the test's own, the
// main window, the page's first bridge call, and the end of the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        auto candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string diagnostics(support::ChildProcess& process) {
    return "stdout:\n" + process.output() + "\nstderr:\n" + process.errors();
}

// An X server on a display number that it picks itself (-displayfd), so that
// tests running side by side never share one.
class VirtualDisplay {
public:
    VirtualDisplay(const fs::path& xvfb, const fs::path& folder)
        : server_(xvfb.string(), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                  folder) {}

    // ":<n>", or nothing when the server did not come up.
    std::optional<std::string> name() {
        if (!server_.wait_for_output("\n", 30s)) return std::nullopt;
        auto number = server_.output();
        number.erase(number.find('\n'));
        return ":" + number;
    }

    std::string errors() const { return server_.errors(); }

private:
    support::ChildProcess server_;
};

// The line of the log file that holds all the pieces, in order.
std::optional<std::string> find_line(const std::string& text,
                                     std::initializer_list<std::string_view> pieces) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        bool has_all = true;
        for (auto piece : pieces) {
            at = line.find(piece, at);
            if (at == std::string::npos) {
                has_all = false;
                break;
            }
        }
        if (has_all) return line;
    }
    return std::nullopt;
}

TEST(Window, OpensThePageWhichLogsThroughTheBridgeAndEndsOnSigterm) {
    auto xvfb = find_program("Xvfb");
    auto import = find_program("import");
    if (!xvfb || !import) GTEST_SKIP() << "Xvfb and ImageMagick's import are needed for the window test";

    support::TempDir root;
    VirtualDisplay display(*xvfb, root.path());
    auto display_name = display.name();
    ASSERT_TRUE(display_name) << display.errors();

    auto logs = root.path() / "logs";
    support::ChildProcess morvex(MORVEX_EXECUTABLE, {},
                                 {{"DISPLAY", *display_name},
                                  {"WAYLAND_DISPLAY", std::nullopt},
                                  {"ORVEL_HOME", root.path().string()},
                                  {"MORVEX_LOG_DIR", logs.string()},
                                  {"ORVEL_PG_PORT", std::to_string(support::free_port())},
                                  {"ORVEL_SERVER_PORT", "0"},
                                  {"ORVEL_USE_WEB_BACKEND", std::nullopt},
                                  {"ENCRYPTION_KEY", std::nullopt},
                                  {"NO_COLOR", "1"}},
                                 root.path(), root.path());
    ASSERT_TRUE(morvex.wait_for_output("Main window shown", 120s)) << diagnostics(morvex);
    // The start page's script calls log_frontend through the bridge once it runs.
    ASSERT_TRUE(morvex.wait_for_output("frontend log bridge installed", 60s)) << diagnostics(morvex);

    auto screenshot = root.path() / "window.png";
    support::ChildProcess capture(import->string(), {"-window", "root", screenshot.string()},
                                  {{"DISPLAY", *display_name}}, root.path());
    ASSERT_EQ(capture.wait(60s), 0) << diagnostics(capture);
    auto image = support::read_file(screenshot);
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // No window manager runs under Xvfb to close the window the way a user
    // does, so the test ends the process with SIGTERM, which the window's
    // event loop takes as a request to exit.
    morvex.send_signal(SIGTERM);
    EXPECT_EQ(morvex.wait(60s), 0) << diagnostics(morvex);

    auto output = morvex.output();
    EXPECT_EQ(support::count_occurrences(output, "Stopping embedded PostgreSQL..."), 1) << output;
    EXPECT_EQ(support::count_occurrences(output, "PostgreSQL stopped"), 1) << output;
    EXPECT_FALSE(fs::exists(root.path() / "data" / "postmaster.pid"));

    std::string log_text;
    for (const auto& entry : fs::directory_iterator(logs)) log_text += support::read_file(entry.path());
    auto page_line = find_line(log_text, {"[frontend]", "INFO frontend: ", "frontend log bridge installed"});
    EXPECT_TRUE(page_line) << log_text;
    // The window opens only once the backend answers.
    auto ready = log_text.find("Embedded server ready on port ");
    auto shown = log_text.find("Main window shown");
    ASSERT_NE(ready, std::string::npos) << log_text;
    ASSERT_NE(shown, std::string::npos) << log_text;
    EXPECT_LT(ready, shown);
}

}  // namespace
