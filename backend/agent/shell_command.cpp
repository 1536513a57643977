#include "agent/shell_command.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/env.hpp"
#include "core/text.hpp"

namespace orvel_backend::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kKnownShells = {"sh", "dash", "bash", "zsh", "ksh", "fish"};
// Shells that read the user's profile only as interactive login shells.
constexpr std::array<std::string_view, 4> kLoginShells = {"bash", "zsh", "ksh", "fish"};

// Sources the profile files quietly, puts the usual tool folders and the
// newest installed node version on the PATH, then runs the line ("$1").
constexpr std::string_view kFallbackScript =
    "for f in /etc/profile \"$HOME/.profile\" \"$HOME/.bash_profile\" \"$HOME/.bashrc\"; do "
    "[ -r \"$f\" ] && . \"$f\" >/dev/null 2>&1; done; "
    "PATH=\"$HOME/.local/bin:$HOME/.cargo/bin:/usr/local/bin:/opt/homebrew/bin:$PATH\"; "
    "node_dir=$(ls -d \"$HOME\"/.nvm/versions/node/*/bin 2>/dev/null | sort -V | tail -n 1); "
    "[ -n \"$node_dir\" ] && PATH=\"$node_dir:$PATH\"; export PATH; "
    "eval \"$1\"";

bool contains(auto list, std::string_view name) {
    for (auto entry : list)
        if (entry == name) return true;
    return false;
}

std::optional<std::string> usable_shell(const std::optional<std::string>& candidate) {
    if (!candidate) return std::nullopt;
    auto shell = std::string(text::trim(*candidate));
    if (shell.empty()) return std::nullopt;
    fs::path path(shell);
    if (contains(kKnownShells, path.filename().string())) return shell;
    std::error_code error;
    if (path.is_absolute() && fs::is_regular_file(path, error)) return shell;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> resolve_shell(std::string_view command_line,
                                       const std::optional<std::string>& configured_shell) {
    auto shell = usable_shell(configured_shell);
    if (!shell) shell = usable_shell(env::get("SHELL"));
    if (!shell) return {"bash", "-c", std::string(kFallbackScript), "bash", std::string(command_line)};
    std::vector<std::string> argv{*shell};
    if (contains(kLoginShells, fs::path(*shell).filename().string())) {
        argv.emplace_back("-l");
        argv.emplace_back("-i");
    }
    argv.emplace_back("-c");
    argv.emplace_back(command_line);
    return argv;
}

}  // namespace orvel_backend::agent
