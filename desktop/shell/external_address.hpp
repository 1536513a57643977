#pragma once

#include <string_view>

namespace orvel_desktop::shell {

// Whether an address that the page asks the system to open is one we hand
// on: an absolute http or https address with a host, or a mailto address with
// a recipient. Everything else (file:, javascript:, custom schemes, relative
// paths, text that does not parse) is refused, since the system's opener
// would run programs or show local files for those.
bool is_openable_address(std::string_view address);

}  // namespace orvel_desktop::shell
