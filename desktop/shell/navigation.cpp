#include "desktop/shell/navigation.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/text.hpp"
#include "desktop/context/configuration.hpp"
#include "desktop/shell/external_address.hpp"

namespace orvel_desktop::shell {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;

    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    Origin origin{orvel_backend::text::to_lower_ascii(parsed->scheme()),
                  orvel_backend::text::to_lower_ascii(parsed->encoded_host()), std::string(parsed->port())};
    if (origin.port.empty()) {
        if (origin.scheme == "http") origin.port = "80";
        if (origin.scheme == "https") origin.port = "443";
    }
    return origin;
}

}  // namespace

std::string_view without_fragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

bool is_same_origin(std::string_view left, std::string_view right) {
    auto left_origin = origin_of(left);
    auto right_origin = origin_of(right);
    return left_origin && right_origin && *left_origin == *right_origin;
}

NavigationVerdict decide_navigation(std::string_view target, std::optional<std::string_view> start_url,
                                    bool is_user_gesture) {
    // A blob address carries the origin that made it.
    auto own = without_fragment(target.starts_with("blob:") ? target.substr(5) : target);
    if (context::is_app_origin_url(own)) return NavigationVerdict::Stay;
    if (start_url && is_same_origin(own, *start_url)) return NavigationVerdict::Stay;
    if (target == "about:blank" || target == "about:srcdoc") return NavigationVerdict::Stay;
    if (is_user_gesture && is_openable_address(target)) return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Refuse;
}

}  // namespace orvel_desktop::shell
