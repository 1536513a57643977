#include "desktop/web_backend_flag.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

namespace orvel_desktop {

bool is_web_backend_flag(std::string_view value) {
    return value == "1" || orvel_backend::text::eq_ignore_ascii_case(value, "true");
}

bool web_backend_mode() {
    auto value = orvel_backend::env::get("ORVEL_USE_WEB_BACKEND");
    return value && is_web_backend_flag(*value);
}

}  // namespace orvel_desktop
