// Background processes as real child programs: stopping one ends everything
// it started, the gate bounds running programs and frees a permit as soon as
// one exits, children never see the installation's secrets, and logs stay
// private. Plus the log tail and the two small helpers of the command tools.

#include "agent/background_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "agent/child_environment.hpp"
#include "agent/shell_command.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::background_process;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Alive unless gone or a zombie: a killed grandchild may wait a while for
// whoever adopted it to reap it.
bool is_alive(pid_t pid) {
    auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    if (stat.empty()) return false;
    auto state = stat.substr(stat.rfind(')') + 2, 1);
    return state != "Z" && state != "X";
}

// Waits, for a few seconds at most, until the program has written `name`.
pid_t wait_for_pid_file(const fs::path& path) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = read_file(path);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no pid in " << path;
    return 0;
}

class BackgroundProcesses : public ::testing::Test {
protected:
    SpawnRequest request(std::string command, Uuid session = Uuid()) const {
        return SpawnRequest{.command = std::move(command),
                            .working_dir = work_.path(),
                            .session_id = session,
                            .user_id = user_,
                            .configured_shell = std::string("/bin/sh")};
    }

    SharedProcess spawn(BackgroundProcessRegistry& registry, std::string command, Uuid session = Uuid()) {
        auto process = registry.spawn(request(std::move(command), session));
        EXPECT_TRUE(process) << process.error();
        return process ? *process : nullptr;
    }

    support::TempDir work_{"morvex-bg-work"};
    support::TempDir data_{"morvex-bg-data"};
    Uuid user_ = Uuid::new_v4();
};

TEST_F(BackgroundProcesses, StopEndsTheProgramAndEverythingItStarted) {
    struct Case {
        const char* what;
        const char* command;
    };
    for (const auto& [what, command] : std::initializer_list<Case>{
             {"ends on TERM", "sleep 300 & echo $! > child.pid; echo $$ > shell.pid; wait"},
             // The shell and its child ignore TERM: only the KILL after the grace period ends them.
             {"ignores TERM",
              "trap '' TERM; sleep 300 & echo $! > child.pid; echo $$ > shell.pid; wait; wait"},
         }) {
        fs::remove(work_.path() / "child.pid");
        fs::remove(work_.path() / "shell.pid");
        BackgroundProcessRegistry registry(data_.path() / "background_processes");
        auto process = spawn(registry, command);
        ASSERT_TRUE(process) << what;
        auto child = wait_for_pid_file(work_.path() / "child.pid");
        auto shell = wait_for_pid_file(work_.path() / "shell.pid");
        ASSERT_TRUE(is_alive(child) && is_alive(shell)) << what;
        EXPECT_EQ(shell, process->pid()) << what;

        EXPECT_TRUE(registry.stop(process->handle(), 300ms)) << what;
        EXPECT_FALSE(registry.get_process(process->handle())) << what;
        EXPECT_FALSE(registry.stop(process->handle(), 300ms)) << what;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((is_alive(child) || is_alive(shell)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(is_alive(shell)) << what;
        EXPECT_FALSE(is_alive(child)) << what;
        EXPECT_EQ(registry.free_permits(), kGatePermits) << what;
    }
}

TEST_F(BackgroundProcesses, DroppingTheRegistryKillsRunningPrograms) {
    pid_t child = 0;
    {
        BackgroundProcessRegistry registry(data_.path() / "background_processes");
        ASSERT_TRUE(spawn(registry, "sleep 300 & echo $! > child.pid; wait"));
        child = wait_for_pid_file(work_.path() / "child.pid");
        ASSERT_TRUE(is_alive(child));
    }
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (is_alive(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(is_alive(child));
}

TEST_F(BackgroundProcesses, ChildrenDoNotSeeTheInstallationsSecrets) {
    support::ScopedEnv encryption("ENCRYPTION_KEY", "enc-secret");
    support::ScopedEnv service("ZUD_OZU_ZAZ", "service-secret");
    support::ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant-secret");
    support::ScopedEnv gemini("GEMINI_API_KEY", "gem-secret");
    support::ScopedEnv openai("OPENAI_API_KEY", "sk-openai-secret");
    support::ScopedEnv visible("MORVEX_TEST_VISIBLE", "plain-value");
    BackgroundProcessRegistry registry(data_.path() / "background_processes");
    auto process = spawn(registry, "env");
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->wait_for_exit(10s));
    auto log = read_file(process->log_path());
    EXPECT_THAT(log, HasSubstr("MORVEX_TEST_VISIBLE=plain-value"));
    for (auto name :
         {"ENCRYPTION_KEY", "ZUD_OZU_ZAZ", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENAI_API_KEY"})
        EXPECT_THAT(log, Not(HasSubstr(name))) << name;
    EXPECT_THAT(log, Not(HasSubstr("secret")));
}

TEST_F(BackgroundProcesses, GateHoldsRunningProgramsAndFreesAPermitOnExit) {
    BackgroundProcessRegistry registry(data_.path() / "background_processes", 2);
    auto session = Uuid::new_v4();
    auto first = spawn(registry, "sleep 300", session);
    auto second = spawn(registry, "exit 3", session);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(second->wait_for_exit(10s));
    EXPECT_EQ(second->status_json(), (nlohmann::json{{"status", "exited"}, {"exit_code", 3}}));
    EXPECT_EQ(first->status_json(), (nlohmann::json{{"status", "running"}}));
    // Exited but not stopped: still listed, yet no longer holding the gate.
    EXPECT_EQ(registry.list_for_session(session).size(), 2u);
    EXPECT_EQ(registry.free_permits(), 1u);

    auto third = spawn(registry, "sleep 300", session);
    ASSERT_TRUE(third);
    auto refused = registry.spawn(request("sleep 300", session));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kGateFullMessage);
    EXPECT_EQ(registry.list_for_session(session).size(), 3u);

    EXPECT_TRUE(registry.stop(first->handle(), 1s));
    EXPECT_TRUE(spawn(registry, "sleep 300", session));
}

TEST_F(BackgroundProcesses, AFailedStartTakesNothing) {
    BackgroundProcessRegistry registry(data_.path() / "background_processes", 2);
    auto bad = request("true");
    bad.working_dir = work_.path() / "missing";
    auto refused = registry.spawn(bad);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), StartsWith("failed to spawn background process: "));
    EXPECT_EQ(registry.free_permits(), 2u);
    EXPECT_TRUE(registry.list_for_session(Uuid()).empty());
}

TEST_F(BackgroundProcesses, LogsArePrivateToTheUser) {
    BackgroundProcessRegistry registry(data_.path() / "background_processes");
    auto process = spawn(registry, "echo out; echo err >&2");
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->wait_for_exit(10s));
    EXPECT_EQ(process->log_path(), data_.path() / "background_processes" / user_.to_string() /
                                       (process->handle().to_string() + ".log"));
    EXPECT_EQ(read_file(process->log_path()), "out\nerr\n");
    for (auto [path, mode] :
         std::initializer_list<std::pair<fs::path, unsigned>>{{registry.log_root(), 0700u},
                                                              {process->log_path().parent_path(), 0700u},
                                                              {process->log_path(), 0600u}}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, mode) << path;
    }
}

TEST_F(BackgroundProcesses, EachSessionListsOnlyItsOwn) {
    BackgroundProcessRegistry registry(data_.path() / "background_processes");
    auto mine = Uuid::new_v4();
    auto theirs = Uuid::new_v4();
    auto process = spawn(registry, "true", mine);
    ASSERT_TRUE(spawn(registry, "true", theirs));
    auto listed = registry.list_for_session(mine);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->handle(), process->handle());
}

TEST(BackgroundProcessLog, TailsFiltersAndReportsFailures) {
    support::TempDir folder("morvex-bg-log");
    auto big = folder.path() / "big.log";
    std::ofstream(big) << std::string(19999, 'x') << '\n';
    auto small = folder.path() / "small.log";
    std::ofstream(small) << std::string(100, 'y');
    auto lines = folder.path() / "lines.log";
    std::ofstream(lines) << "Listening on 3000\nerror: oops\nready: Listening\n";

    auto tail = read_output(big, 16384, std::nullopt);
    EXPECT_THAT(tail, StartsWith("…[3616 earlier bytes elided]…\n"));
    EXPECT_EQ(read_output(small, 16384, std::nullopt), std::string(100, 'y'));
    EXPECT_EQ(read_output(lines, 16384, std::string("Listening")), "Listening on 3000\nready: Listening");
    EXPECT_EQ(read_output(lines, 16384, std::string("listening")), "");
    EXPECT_EQ(read_output(lines, 16384, std::string()), read_file(lines));
    EXPECT_EQ(read_output(big, 16384, std::string("elided")), "…[3616 earlier bytes elided]…");
    // A character cut at the start of the tail becomes U+FFFD.
    auto cut = folder.path() / "cut.log";
    std::ofstream(cut) << "ü";
    EXPECT_EQ(read_output(cut, 1, std::nullopt), "…[1 earlier bytes elided]…\n\xEF\xBF\xBD");

    auto missing = folder.path() / "missing.log";
    EXPECT_THAT(read_output(missing, 16384, std::nullopt),
                StartsWith("(could not read log " + missing.string() + ": "));
}

TEST(CommandProgram, NamesTheProgramALineRuns) {
    struct Case {
        const char* line;
        std::optional<std::string> program;
    };
    for (const auto& [line, program] : std::initializer_list<Case>{
             {"cd app && npm run dev", "npm"},
             {"FOO=1 node x.js; node y.js", "node"},
             {"/usr/bin/git status", "git"},
             {"echo hi", "echo"},
             {"./run.sh --fast", "run.sh"},
             {"cat a | grep b", "cat"},
             {"   ", std::nullopt},
         }) {
        EXPECT_EQ(command_program(line), program) << line;
    }
}

TEST(PrimaryFolder, PrefersTheScopedPrimaryThenScopeThenWriteRoots) {
    struct Case {
        std::vector<std::string> scoped;
        std::optional<std::string> primary;
        std::vector<std::string> write_roots;
        std::optional<std::string> folder;
    };
    for (const auto& [scoped, primary, write_roots, folder] : std::vector<Case>{
             {{"/a", "/b"}, "/b", {"/w"}, "/b"},
             {{"/a", "/b"}, " /b ", {}, "/b"},
             {{"/a", "/b"}, "/c", {"/w"}, "/a"},
             {{"/a"}, std::nullopt, {"/w"}, "/a"},
             {{}, "/c", {"/w"}, "/w"},
             {{}, std::nullopt, {"/w"}, "/w"},
             {{}, std::nullopt, {}, std::nullopt},
         }) {
        EXPECT_EQ(resolve_primary_folder(scoped, primary, write_roots), folder);
    }
}

TEST(ShellCommand, ConfiguredShellThenShellVariableThenProfileScript) {
    support::ScopedEnv shell_variable("SHELL", "/bin/sh");
    using Argv = std::vector<std::string>;
    struct Case {
        std::optional<std::string> configured;
        Argv argv;
    };
    for (const auto& [configured, argv] : std::vector<Case>{
             {std::string("bash"), Argv{"bash", "-l", "-i", "-c", "ls"}},
             {std::string(" /usr/bin/zsh "), Argv{"/usr/bin/zsh", "-l", "-i", "-c", "ls"}},
             {std::string("dash"), Argv{"dash", "-c", "ls"}},
             {std::string("/no/such/shell"), Argv{"/bin/sh", "-c", "ls"}},
             {std::string("python"), Argv{"/bin/sh", "-c", "ls"}},
             {std::nullopt, Argv{"/bin/sh", "-c", "ls"}},
         }) {
        EXPECT_EQ(agent::resolve_shell("ls", configured), argv) << configured.value_or("(none)");
    }
    support::ScopedEnv no_shell("SHELL", nullptr);
    auto fallback = agent::resolve_shell("ls", std::nullopt);
    ASSERT_EQ(fallback.size(), 5u);
    EXPECT_EQ(fallback[0], "bash");
    EXPECT_EQ(fallback[1], "-c");
    // The line travels as an argument, never spliced into the script.
    EXPECT_EQ(fallback[4], "ls");
}

TEST(ChildEnvironment, DropsSecretsOnly) {
    for (auto [name, is_secret] :
         std::initializer_list<std::pair<const char*, bool>>{{"ENCRYPTION_KEY", true},
                                                             {"ZUD_OZU_ZAZ", true},
                                                             {"DATABASE_URL", true},
                                                             {"ANTHROPIC_API_KEY", true},
                                                             {"GEMINI_API_KEY", true},
                                                             {"OPENAI_API_KEY", true},
                                                             {"PATH", false},
                                                             {"HOME", false},
                                                             {"API_KEY_HINT", false}}) {
        EXPECT_EQ(agent::is_secret_variable(name), is_secret) << name;
    }
}

}  // namespace
