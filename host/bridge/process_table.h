#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorvel::bridge {

struct ProcessEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind = Kind::Stdout;
    std::string line;
    std::optional<int> code;
    std::optional<int> signal;
};

struct SpawnRequest {
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_directory;
    // "NAME=value" entries: the whole environment of the program.
    std::vector<std::string> environment;
};

// Programs started for the page. Each has one thread that reads its standard output and
// error line by line and passes the events on in the order they happen, "Terminated" last.
class ProcessTable {
public:
    ProcessTable() = default;
    ProcessTable(ProcessTable const&) = delete;
    ProcessTable& operator=(ProcessTable const&) = delete;
    // Kills what still runs and waits for the reader threads.
    ~ProcessTable();

    // Answers the process id as soon as the program has started. `on_event` runs on the
    // program's reader thread.
    Result<int> spawn(SpawnRequest const& request, std::function<void(ProcessEvent)> on_event);
    void kill_all();
    // Sends `signal` to one program of the table; false when it is not running (any more).
    bool signal(int pid, int signal);
    std::size_t running() const;

private:
    void read_until_exit(int pid, int out_fd, int err_fd, std::function<void(ProcessEvent)> const& on_event);

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    // pid → write end of the program's standard input.
    std::map<int, int> m_running;
    std::size_t m_readers = 0;
};

// Runs a command (looked up on PATH, with this process's environment) and waits for it.
// Answers the exit status; a program ended by a signal is an error.
Result<int> run_and_wait(std::vector<std::string> const& command);

} // namespace quorvel::bridge
