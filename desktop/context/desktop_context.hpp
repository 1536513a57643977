#pragma once

// The one value that start-up hands to the window shell: configuration,
// package identity, default window icon, embedded interface files and the
// command authority. Built once per process from constants; read-only after.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/context/assets.hpp"
#include "desktop/context/command_authority.hpp"
#include "desktop/context/configuration.hpp"

namespace orvel_desktop::context {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

// "1.2.3", "1.2.3-beta.1+build.5"; nothing when the text is no semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageIdentity {
    std::string name;  // "Morvex"
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;  // "orvel-desktop"
};

// 32 x 32 pixels, four bytes a pixel (red, green, blue, alpha), rows from the
// top; the pixels are constant data of the program.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

WindowIcon default_window_icon();

struct DesktopContext {
    DesktopConfiguration configuration;
    std::unique_ptr<const AssetTable> assets;
    PackageIdentity package;
    CommandAuthority commands;
    WindowIcon icon;
};

// Builds the context around the given table. development: whether the
// development origins may invoke facility commands (see CommandAuthority).
DesktopContext make_context(AssetTable assets, bool development);
// The same with this executable's embedded table and the build's own
// development setting.
DesktopContext make_context(bool development = is_development_build());

// Builds the context on a thread of its own with an 8 MiB stack (the catalogue
// and tables are large for a default stack) and waits for it. Nothing when the
// thread cannot be created or construction failed; the caller then stops with
// status 101 after context_creation_failed_message().
std::optional<DesktopContext> build_context_on_large_stack(bool development = is_development_build());

inline constexpr std::size_t kContextThreadStackBytes = 8'388'608;

// "the generated WebKitGTK `Context` panicked during creation"
std::string context_creation_failed_message();

}  // namespace orvel_desktop::context
