#pragma once

// The desktop window's fixed configuration: who the application is, how its
// one window opens, and the security rules the window shell applies to the
// pages it serves. Every value is a constant of the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_desktop::context {

// The window shell's own name: it ends the web view's user agent (the
// interface's desktop detection looks for it) and names the shell in the
// messages of context creation.
inline constexpr std::string_view kShellName = "WebKitGTK";

// Pages of the asset table are served under this scheme; "morvex://localhost"
// is the application's own origin, the only one that facility commands trust
// in a release build.
inline constexpr std::string_view kAppScheme = "morvex";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "morvex://localhost";

// The global object that the shell places into every page before its
// scripts run; the interface calls window.__MORVEX_BRIDGE__.invoke(command, args),
// which returns a promise of the command's JSON result.
inline constexpr std::string_view kBridgeObjectName = "__MORVEX_BRIDGE__";

// The backend's usual port, used by the interface inside the desktop.
inline constexpr std::uint16_t kDefaultBackendPort = 3013;

// True when the program was configured as a development build
// (CMake option MORVEX_DEVELOPMENT_BUILD); release builds trust no origin but
// their own and load no development server.
bool is_development_build();

struct WindowSettings {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // an application path, served from the asset table
    std::string title = "Morvex";
    std::string user_agent;          // "Morvex-Desktop " + the shell's name
    double width = 1280;
    double height = 800;
    std::optional<double> min_width = 900;
    std::optional<double> min_height = 600;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    // Drops reach the page as ordinary web drag-and-drop events.
    bool drag_drop_enabled = false;
    bool zoom_hotkeys_enabled = false;
    // Local storage and cookies persist from one run to the next.
    bool incognito = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool use_https_scheme = false;
    bool browser_extensions_enabled = false;
    // Unset: the shell decides (developer tools only in a development build).
    std::optional<bool> devtools;
    std::optional<std::string> parent;
};

struct SecuritySettings {
    // Served HTML pages carry the policy of content_security_policy(port).
    bool sends_content_security_policy = true;
    bool freeze_prototype = false;
    bool file_access_scheme = false;
    bool isolation_pattern = false;
};

struct BuildSettings {
    // The interface build that is embedded into the executable, relative to
    // the repository root.
    std::string frontend_dist = "frontend/dist";
    // Loaded instead of the asset table only by a development build.
    std::string development_url = "http://localhost:5185/";
};

struct DesktopConfiguration {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::vector<WindowSettings> windows;  // exactly one: the main window
    SecuritySettings security;
    bool tray_icon = false;
    BuildSettings build;
    std::vector<std::string> icon_files;

    const WindowSettings& main_window() const { return windows.front(); }
};

DesktopConfiguration make_configuration();

// The content-security policy of the served interface: scripts only from the
// application's own origin (no inline or remote script), connections only to
// the backend on 127.0.0.1 at the given port and to the application scheme.
std::string content_security_policy(std::uint16_t backend_port);

// Is this page address the application's own origin ("morvex://localhost",
// any path)? Parsed, not compared by prefix: "morvex://localhost.example" or
// "morvex://user@localhost" are not.
bool is_app_origin_url(std::string_view url);

}  // namespace orvel_desktop::context
