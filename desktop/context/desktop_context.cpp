#include "desktop/context/desktop_context.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

namespace orvel_desktop::context {

namespace {

constexpr std::uint32_t kIconSize = 32;
constexpr std::string_view kVersionText = "0.1.3";

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;  // no leading zeros
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_identifier_list(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part.empty()) return false;
        for (char c : part) {
            bool valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!valid) return false;
        }
        start = end + 1;
    }
    return true;
}

// The product's mark: an indigo square with rounded, anti-aliased corners and
// a white ring in the middle.
std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
    constexpr double kCornerRadius = 6.0;
    constexpr double kCentre = kIconSize / 2.0;
    for (std::uint32_t y = 0; y < kIconSize; ++y) {
        for (std::uint32_t x = 0; x < kIconSize; ++x) {
            double px = x + 0.5, py = y + 0.5;
            // Distance outside the rounded square, for a one-pixel soft edge.
            double cx = std::clamp(px, kCornerRadius, kIconSize - kCornerRadius);
            double cy = std::clamp(py, kCornerRadius, kIconSize - kCornerRadius);
            double outside = std::hypot(px - cx, py - cy) - kCornerRadius;
            double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
            double ring = std::abs(std::hypot(px - kCentre, py - kCentre) - 7.5);
            double white = std::clamp(2.0 - ring, 0.0, 1.0);
            auto mix = [white](double base) { return static_cast<std::uint8_t>(std::lround(base + (255 - base) * white)); };
            std::uint8_t* pixel = &pixels[(y * kIconSize + x) * 4];
            pixel[0] = mix(67);
            pixel[1] = mix(56);
            pixel[2] = mix(202);
            pixel[3] = static_cast<std::uint8_t>(std::lround(255 * coverage));
        }
    }
    return pixels;
}

PackageIdentity make_package_identity(const DesktopConfiguration& configuration) {
    auto version = parse_semantic_version(kVersionText);
    // A constant of the program; a failure here is a defect of the build.
    if (!version) throw std::logic_error("the application version is no semantic version");
    return PackageIdentity{configuration.product_name.value_or("Morvex"), *version, "", "", "orvel-desktop"};
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!is_identifier_list(version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!is_identifier_list(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *parts[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return version;
}

WindowIcon default_window_icon() {
    static const auto pixels = draw_icon();
    return WindowIcon{kIconSize, kIconSize, pixels};
}

DesktopContext make_context(AssetTable assets, bool development) {
    auto configuration = make_configuration();
    auto boxed_assets = std::make_unique<const AssetTable>(assets);
    auto package = make_package_identity(configuration);
    auto commands = CommandAuthority::make(development);
    return DesktopContext{std::move(configuration), std::move(boxed_assets), std::move(package), std::move(commands),
                          default_window_icon()};
}

DesktopContext make_context(bool development) { return make_context(AssetTable::embedded(), development); }

std::string context_creation_failed_message() {
    return fmt::format("the generated {} `Context` panicked during creation", kShellName);
}

std::optional<DesktopContext> build_context_on_large_stack(bool development) {
    struct Job {
        bool development;
        std::optional<DesktopContext> context;
    } job{development, std::nullopt};

    auto run = [](void* argument) -> void* {
        auto* job = static_cast<Job*>(argument);
        // Thread names hold at most 15 bytes: "generated <shell> context
        // creation" is cut there.
        std::string name = fmt::format("generated {} context creation", kShellName);
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            job->context = make_context(job->development);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "context creation failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "context creation failed\n");
        }
        return nullptr;
    };

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
    pthread_t thread;
    int status = pthread_create(&thread, &attributes, run, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(status));
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace orvel_desktop::context
