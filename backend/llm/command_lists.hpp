#pragma once

// The agent's command settings as the user edits them: the shell its command
// tools start commands in, and the user's additions to the built-in lists of
// binaries that run without asking (allowlist) or always ask (denylist).
//
// The command tools compare a command's binary name with the entries exactly,
// so an entry only ever means something when it is a bare binary name. A path
// or a padded name would silently match nothing; such entries are refused
// here rather than stored.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvel_backend::services::command_lists {

// Binaries whose commands run without asking, in the order the settings show them.
// clang-format off
inline constexpr std::array<std::string_view, 100> kAllowlistedBinaries = {
    "cargo", "npm", "yarn", "pnpm", "npx", "node", "python", "python3", "pip", "pip3",
    "go", "rustc", "rustup", "git", "sed", "awk", "jq", "perl", "ruby", "psql",
    "sqlite3", "docker", "docker-compose", "deno", "bun", "tsc", "eslint", "prettier", "rustfmt", "cargo-fmt",
    "cargo-clippy", "cargo-nextest", "make", "cmake", "gcc", "g++", "clang", "clang++", "vite", "webpack",
    "esbuild", "tailwindcss", "postcss", "sass", "lessc", "wasm-pack", "trunk", "svelte-kit", "next", "nuxt",
    "ng", "nx", "turbo", "cargo-expand", "cargo-audit", "cargo-deny", "cargo-outdated",
    "cargo-tarpaulin", "cargo-llvm-cov", "wasm-bindgen",
    "wasm-opt", "flatpak", "snap", "brew", "pnpx", "which", "source", "export", "echo", "cd",
    "printf", "cat", "head", "tail", "wc", "sort", "uniq", "grep", "find", "xargs",
    "dirname", "basename", "ls", "env", "printenv", "pwd", "type", "command", "test", "true",
    "false", "file", "stat", "du", "df", "tree", "realpath", "readlink", "mkdir", "touch",
};
// clang-format on

// Binaries whose commands always wait for the user's approval, whatever the
// allowlists say and even when the conversation approves automatically.
// clang-format off
inline constexpr std::array<std::string_view, 14> kDenylistedBinaries = {
    "rm", "sudo", "dd", "chmod", "chown", "chgrp", "kill",
    "killall", "pkill", "mkfs", "fdisk", "parted", "mount", "umount",
};
// clang-format on

std::vector<std::string> allowlisted_binaries();
std::vector<std::string> denylisted_binaries();

// Each entry trimmed of white space; the order and repeats as sent. Refused
// with a bad request naming the entry: one that is empty once trimmed, one
// holding white space inside, one holding "/" (a path, never a binary name).
Result<std::vector<std::string>> normalise_binaries(const std::vector<std::string>& entries);

// The shell trimmed; none for absent or blank. A shell is a name ("zsh") or
// an absolute path ("/usr/bin/fish"); refused with a bad request: white space
// inside (a shell with arguments) and a "/" in anything but an absolute path.
Result<std::optional<std::string>> normalise_shell(const std::optional<std::string>& shell);

}  // namespace orvel_backend::services::command_lists
