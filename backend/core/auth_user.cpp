#include "core/auth_user.hpp"

#include <string>

namespace orvel_backend::auth {

std::optional<OrgRole> parse_org_role(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "viewer") return OrgRole::Viewer;
    if (lower == "editor") return OrgRole::Editor;
    if (lower == "admin" || lower == "owner") return OrgRole::Admin;
    return std::nullopt;
}

std::string_view to_string(OrgRole role) {
    switch (role) {
        case OrgRole::Viewer:
            return "viewer";
        case OrgRole::Editor:
            return "editor";
        case OrgRole::Admin:
            return "admin";
    }
    return "editor";
}

}  // namespace orvel_backend::auth
