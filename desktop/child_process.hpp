#pragma once

// Runs the database server's command-line programs: an argument vector, never
// a shell, with the output captured for error messages. When the process is
// root the program can be run as an unprivileged system account, since
// PostgreSQL refuses to run as root.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace orvel_desktop {

using orvel_backend::Result;

// A system account looked up once, before any fork: the child may only call
// async-signal-safe functions, so it cannot read the account databases itself.
struct SystemAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;

    static Result<SystemAccount> lookup(const std::string& name);
};

struct ProgramOutcome {
    int exit_status = 0;  // the exit code, or 128 + the signal that ended it
    std::string output;   // standard output and standard error as they came

    bool succeeded() const { return exit_status == 0; }
};

struct ProgramRun {
    std::vector<std::string> arguments;              // arguments[0] is the program's path
    std::map<std::string, std::string> environment;  // set on top of this process's environment
    const SystemAccount* run_as = nullptr;           // null: run as this process's user
};

// Runs the program to its end. An error means it could not be started at all;
// a program that ran and failed is a successful run with a non-zero status.
Result<ProgramOutcome> run_program(const ProgramRun& run);

// The last lines of a text, for error messages that quote a program's output.
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace orvel_desktop
