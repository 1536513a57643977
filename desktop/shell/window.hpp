#pragma once

// The desktop window on Linux: GTK 3 with a WebKitGTK web view. GTK and
// WebKit headers stay in window.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/context/desktop_context.hpp"

namespace orvel_desktop::shell {

// Whether the process has a display to show windows on: DISPLAY or
// WAYLAND_DISPLAY is set and GTK starts on it. GTK is initialised at the
// first call; later calls give the same answer.
bool has_display();

// A modal error box with one OK button and no owner window; returns when the
// user dismisses it. Needs has_display().
void show_error_box(std::string_view title, std::string_view text);

// From any thread: the same box, shown over whatever window is open once the
// event loop gets to it, without blocking the caller or the loop. Needs
// has_display().
void post_error_box(std::string title, std::string text);

enum class RunEvent {
    ExitRequested,  // the main window is closing, or SIGINT/SIGTERM arrived
    Exit,           // the event loop has ended
};

struct ShellOptions {
    // The backend the page talks to, for the page's content-security policy.
    std::uint16_t backend_port = context::kDefaultBackendPort;
    // Loaded instead of the app's own start page (the development server in
    // web-backend mode); its origin then counts as the app's own for
    // navigation.
    std::optional<std::string> start_url;
    // The key-value store files of the page.
    std::filesystem::path store_folder;
    // The web view's persistent data (local storage, cookies) and cache.
    std::filesystem::path web_data_folder;
    // Called on the event-loop thread for each exit event, in order.
    std::function<void(RunEvent)> on_event;
};

// Builds the main window of the context, shows it, and runs the GTK event
// loop on the calling thread (the main thread) until the window closes or
// SIGINT/SIGTERM arrive. Expects those two signals blocked in every thread
// (they are then taken by the loop): it unblocks them on this thread once the
// loop's handlers are installed. Returns after the Exit event.
void run_main_window(const context::DesktopContext& context, const ShellOptions& options);

}  // namespace orvel_desktop::shell
