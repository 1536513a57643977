#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "desktop/child_process.hpp"

namespace {

// A server that a program starts lives on after it: any descriptor of ours it
// inherited would stay open as long as the server runs.
TEST(ChildProcess, TheProgramInheritsOnlyItsStandardStreams) {
    // No close-on-exec, as a library might leave one; far above the
    // descriptors the program opens for itself.
    int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    int stray = dup2(opened, 200);
    close(opened);
    ASSERT_EQ(stray, 200);
    auto outcome = orvel_desktop::run_program({.arguments = {"/bin/ls", "/proc/self/fd"}, .environment = {}});
    close(stray);
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_TRUE(outcome->succeeded()) << outcome->output;
    // ls lists 0, 1, 2 and the descriptor of the folder it reads.
    std::string listed = "\n" + outcome->output;
    EXPECT_EQ(listed.find("\n200\n"), std::string::npos) << listed;
    int entries = 0;
    for (char c : outcome->output) entries += c == '\n';
    EXPECT_LE(entries, 4) << listed;
}

}  // namespace
