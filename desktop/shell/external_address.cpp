#include "desktop/shell/external_address.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/text.hpp"

namespace orvel_desktop::shell {

bool is_openable_address(std::string_view address) {
    // The opener gets the text as given, so it must be exactly the parsed
    // address: no blanks or control characters for another parser to read
    // differently.
    if (std::ranges::any_of(address,
                            [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed) return false;
    switch (parsed->scheme_id()) {
        case boost::urls::scheme::http:
        case boost::urls::scheme::https:
            return parsed->has_authority() && !parsed->encoded_host().empty();
        case boost::urls::scheme::unknown:
            // Boost.URL knows no id for mailto.
            return orvel_backend::text::eq_ignore_ascii_case(parsed->scheme(), "mailto") &&
                   !parsed->has_authority() && !parsed->encoded_path().empty();
        default:
            return false;
    }
}

}  // namespace orvel_desktop::shell
