#include "desktop/context/configuration.hpp"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace orvel_desktop::context {

bool is_development_build() {
#ifdef MORVEX_DEVELOPMENT_BUILD
    return true;
#else
    return false;
#endif
}

DesktopConfiguration make_configuration() {
    WindowSettings main_window;
    main_window.user_agent = fmt::format("Morvex-Desktop {}", kShellName);

    DesktopConfiguration configuration;
    configuration.product_name = "Morvex";
    configuration.version = "0.1.3";
    configuration.identifier = "com.morvex.orvel";
    configuration.windows.push_back(std::move(main_window));
    configuration.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                "icons/icon.ico"};
    return configuration;
}

std::string content_security_policy(std::uint16_t backend_port) {
    // Styles keep 'unsafe-inline' because the interface's components set
    // inline style attributes; scripts never run inline, so an injected
    // <script> or event attribute cannot reach the bridge.
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self' data:; "
        "connect-src 'self' http://127.0.0.1:{0} ws://127.0.0.1:{0} {1}:; "
        "object-src 'none'; base-uri 'self'; frame-ancestors 'none'",
        backend_port, kAppScheme);
}

bool is_app_origin_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    // After an authority the path is empty or begins with "/"; the parser
    // would otherwise read "morvex://localhost.evil/" as host "localhost".
    std::string_view path = parsed ? std::string_view(parsed->encoded_path()) : std::string_view();
    if (!parsed || !(path.empty() || path.front() == '/')) return false;
    std::string_view scheme = parsed->scheme();
    return scheme.size() == kAppScheme.size() &&
           boost::urls::grammar::ci_is_equal(boost::core::string_view(scheme.data(), scheme.size()),
                                             boost::core::string_view(kAppScheme.data(), kAppScheme.size())) &&
           !parsed->has_userinfo() && !parsed->has_port() && std::string_view(parsed->encoded_host()) == kAppHost;
}

}  // namespace orvel_desktop::context
