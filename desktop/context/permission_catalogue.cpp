#include "desktop/context/permission_catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>

#include "desktop/context/configuration.hpp"

namespace orvel_desktop::context {

namespace {

using Names = std::initializer_list<std::string_view>;

// Stands for the command that reports the window shell's own version, whose
// name is the shell's name in lower case followed by "_version".
constexpr std::string_view kShellVersion = "{shell}_version";

struct FacilityTable {
    std::string_view catalogue_key;
    Names commands;
    Names default_commands;  // the default set, as the commands its "allow-" permissions name
};

const FacilityTable kFacilities[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier", "name",
      "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      kShellVersion, "version"},
     {"version", "name", kShellVersion, "identifier", "bundle_type", "register_listener", "remove_listener"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
      "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top",
      "internal_toggle_maximize"}},
    {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
    {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"},
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
      "reload", "save"}},
};

// The "core" entry only collects the core facilities' default sets.
constexpr std::string_view kCoreDefaultSets[] = {"core:path:default",      "core:event:default", "core:window:default",
                                    "core:webview:default",   "core:app:default",   "core:image:default",
                                    "core:resources:default", "core:menu:default",  "core:tray:default"};

std::string command_name(std::string_view name) {
    if (name != kShellVersion) return std::string(name);
    std::string shell(kShellName);
    std::ranges::transform(shell, shell.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return shell + "_version";
}

std::string permission_suffix(const std::string& command) {
    std::string suffix = command;
    std::ranges::replace(suffix, '_', '-');
    return suffix;
}

void add_pair(FacilityPermissions& entry, const std::string& suffix, const std::string& command) {
    entry.permissions["allow-" + suffix] = {"allow-" + suffix, std::nullopt, {command}, {}};
    entry.permissions["deny-" + suffix] = {"deny-" + suffix, std::nullopt, {}, {command}};
}

FacilityPermissions build_entry(const FacilityTable& table) {
    FacilityPermissions entry;
    PermissionGroup defaults{"default", "", {}};
    for (auto command : table.default_commands) defaults.permissions.push_back("allow-" + permission_suffix(command_name(command)));
    entry.default_set = std::move(defaults);
    for (auto name : table.commands) {
        std::string command = command_name(name);
        add_pair(entry, permission_suffix(command), command);
    }
    // Asking and confirming are message dialogs: their permissions govern
    // the message command.
    if (table.catalogue_key == "dialog") {
        add_pair(entry, "ask", "message");
        add_pair(entry, "confirm", "message");
    }
    return entry;
}

std::string_view facility_of(std::string_view catalogue_key) {
    if (catalogue_key.starts_with("core:")) catalogue_key.remove_prefix(5);
    return catalogue_key;
}

void resolve_into(const PermissionCatalogue& catalogue, std::string_view catalogue_key, std::string_view identifier,
                  std::set<std::string>& visited, std::vector<std::string>& keys) {
    std::string reference = std::string(catalogue_key) + ":" + std::string(identifier);
    if (!visited.insert(reference).second) return;  // sets that name each other
    auto entry = catalogue.find(std::string(catalogue_key));
    if (entry == catalogue.end()) return;
    const FacilityPermissions& facility = entry->second;

    const PermissionGroup* group = nullptr;
    if (identifier == "default" && facility.default_set) group = &*facility.default_set;
    if (auto set = facility.permission_sets.find(std::string(identifier)); set != facility.permission_sets.end()) {
        group = &set->second;
    }
    if (group) {
        for (const auto& member : group->permissions) {
            auto colon = member.rfind(':');
            if (colon == std::string::npos) {
                resolve_into(catalogue, catalogue_key, member, visited, keys);
            } else {
                resolve_into(catalogue, std::string_view(member).substr(0, colon),
                             std::string_view(member).substr(colon + 1), visited, keys);
            }
        }
        return;
    }
    if (auto permission = facility.permissions.find(std::string(identifier)); permission != facility.permissions.end()) {
        for (const auto& command : permission->second.allowed_commands) {
            keys.push_back("plugin:" + std::string(facility_of(catalogue_key)) + "|" + command);
        }
    }
}

}  // namespace

PermissionCatalogue make_permission_catalogue() {
    PermissionCatalogue catalogue;
    FacilityPermissions core;
    core.default_set = PermissionGroup{"default", "", {std::begin(kCoreDefaultSets), std::end(kCoreDefaultSets)}};
    catalogue.emplace("core", std::move(core));
    for (const auto& table : kFacilities) catalogue.emplace(std::string(table.catalogue_key), build_entry(table));
    return catalogue;
}

std::vector<std::string> resolve_permission(const PermissionCatalogue& catalogue, const std::string& reference) {
    std::vector<std::string> keys;
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) return keys;
    std::set<std::string> visited;
    resolve_into(catalogue, std::string_view(reference).substr(0, colon), std::string_view(reference).substr(colon + 1),
                 visited, keys);
    return keys;
}

}  // namespace orvel_desktop::context
