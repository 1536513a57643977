// The user's command list entries and shell as they are stored: trimmed, and
// refused when they could never match a binary name (a path, blanks inside,
// nothing at all), so a setting never silently does nothing.

#include "llm/command_lists.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace orvel_backend;
namespace command_lists = services::command_lists;

TEST(CommandListEntries, AreTrimmedAndRefusedWhenNotABareBinaryName) {
    struct Case {
        std::vector<std::string> sent;
        std::optional<std::vector<std::string>> stored;  // none: refused
    };
    const std::vector<Case> cases = {
        {{}, std::vector<std::string>{}},
        {{"git"}, std::vector<std::string>{"git"}},
        {{"  cargo\t", "\xC2\xA0rg\n"}, std::vector<std::string>{"cargo", "rg"}},
        // Case, order and repeats are the user's: only padding goes.
        {{"Git", "git", "git"}, std::vector<std::string>{"Git", "git", "git"}},
        {{"g++", "docker-compose"}, std::vector<std::string>{"g++", "docker-compose"}},
        {{"/usr/bin/git"}, std::nullopt},
        {{"git", "bin/rm"}, std::nullopt},
        {{"rm -rf"}, std::nullopt},
        {{"a\tb"}, std::nullopt},
        {{"a\xE3\x80\x80"
          "b"},
         std::nullopt},  // ideographic space inside
        {{""}, std::nullopt},
        {{"git", "   "}, std::nullopt},
    };
    for (const auto& [sent, stored] : cases) {
        auto result = command_lists::normalise_binaries(sent);
        std::string context = ::testing::PrintToString(sent);
        if (stored) {
            ASSERT_TRUE(result) << context << ": " << result.error().message();
            EXPECT_EQ(*result, *stored) << context;
        } else {
            ASSERT_FALSE(result) << context;
            EXPECT_EQ(result.error().kind(), error::ErrorKind::BadRequest) << context;
        }
    }
}

TEST(CommandListEntries, RefusalNamesTheEntry) {
    auto result = command_lists::normalise_binaries({"ls", " /bin/rm "});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Command list entry '/bin/rm' must be a binary name, not a path");
}

TEST(AgentShell, IsTrimmedClearedWhenBlankAndRefusedWithArguments) {
    struct Case {
        std::optional<std::string> sent;
        bool accepted;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, std::nullopt},
        {"", true, std::nullopt},
        {" \t\n", true, std::nullopt},
        {"  zsh  ", true, "zsh"},
        {"/usr/bin/fish", true, "/usr/bin/fish"},
        {" /bin/bash\n", true, "/bin/bash"},
        {"bin/zsh", false, std::nullopt},
        {"bash -l", false, std::nullopt},
        {"/bin/sh -c rm", false, std::nullopt},
    };
    for (const auto& [sent, accepted, stored] : cases) {
        auto result = command_lists::normalise_shell(sent);
        std::string context = sent ? "'" + *sent + "'" : "null";
        ASSERT_EQ(result.has_value(), accepted) << context;
        if (accepted) {
            EXPECT_EQ(*result, stored) << context;
        }
    }
}

TEST(BuiltinBinaries, AreDistinctAndBeginAndEndAsShown) {
    auto allowed = command_lists::allowlisted_binaries();
    auto denied = command_lists::denylisted_binaries();
    ASSERT_EQ(allowed.size(), 100u);
    ASSERT_EQ(denied.size(), 14u);
    EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()).size(), allowed.size());
    EXPECT_EQ(allowed.front(), "cargo");
    EXPECT_EQ(allowed.back(), "touch");
    EXPECT_EQ(denied.front(), "rm");
    EXPECT_EQ(denied.back(), "umount");
    // A binary on both lists would need approval anyway; none is built in twice.
    for (const auto& name : denied) EXPECT_EQ(std::ranges::count(allowed, name), 0) << name;
}

}  // namespace
