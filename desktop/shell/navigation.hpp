#pragma once

#include <optional>
#include <string_view>

namespace orvel_desktop::shell {

enum class NavigationVerdict {
    Stay,         // the app's own pages and blobs, and blank frames
    OpenOutside,  // refused here; the system browser shows it
    Refuse,
};

// Where a navigation of the main view may go. The view shows only the app's
// own origin (or, when it loads a development server, that server's origin);
// any other web address goes to the system browser, and only when the user
// asked for it, so a page cannot flood the browser by itself.
NavigationVerdict decide_navigation(std::string_view target, std::optional<std::string_view> start_url,
                                    bool is_user_gesture);

// The address without its fragment ("#..."), which never changes the page's
// origin.
std::string_view without_fragment(std::string_view address);

// Same scheme, host and port (default ports made explicit).
bool is_same_origin(std::string_view left, std::string_view right);

}  // namespace orvel_desktop::shell
