#pragma once

// The catalogue of the shell's facilities: which permissions exist and which
// commands each one allows or denies, and what each facility grants by
// default. The granted command table is resolved from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel_desktop::context {

struct CommandPermission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    // Identifiers of the same entry, or "<catalogue key>:<identifier>" outside it.
    std::vector<std::string> permissions;
};

struct FacilityPermissions {
    std::optional<PermissionGroup> default_set;
    std::map<std::string, CommandPermission> permissions;
    std::map<std::string, PermissionGroup> permission_sets;
};

// Catalogue key ("core", "core:app", ..., "dialog", "shell", "store") to entry.
using PermissionCatalogue = std::map<std::string, FacilityPermissions>;

PermissionCatalogue make_permission_catalogue();

// The commands a permission reference ("core:default", "dialog:allow-open",
// "store:default", "core:window:allow-title") allows, as command keys
// "plugin:<facility>|<command>", sets expanded recursively. Unknown
// references allow nothing.
std::vector<std::string> resolve_permission(const PermissionCatalogue& catalogue, const std::string& reference);

}  // namespace orvel_desktop::context
