#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

// A port that was free a moment ago on 127.0.0.1.
unsigned short free_port();

// A world-traversable temporary folder, removed on destruction. The postgres
// account must be able to reach data folders created inside it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "morvex-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child program with its standard output and error captured to files.
class ChildProcess {
public:
    // Environment entries replace or add to the current environment; an entry
    // whose value is nullopt removes the variable.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::optional<std::string>>& environment,
                 const std::filesystem::path& output_folder,
                 const std::filesystem::path& working_folder = std::filesystem::current_path());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far
    // Waits until standard output holds the text; false when the process ended
    // or the time ran out first.
    bool wait_for_output(std::string_view text, std::chrono::seconds timeout = std::chrono::seconds(60));
    void send_signal(int signal);
    // The exit status, or 128 + signal number; nullopt on time-out.
    std::optional<int> wait(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    bool has_exited_ = false;
    int exit_status_ = -1;
    std::filesystem::path stdout_path_;
    std::filesystem::path stderr_path_;
};

std::string read_file(const std::filesystem::path& path);
int count_occurrences(std::string_view text, std::string_view needle);

}  // namespace support
