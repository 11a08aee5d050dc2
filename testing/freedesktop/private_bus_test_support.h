#pragma once

// For tests that talk D-Bus: one private session bus for the whole test program (the machine's
// own bus would start the desktop's real portal), and a main loop to wait on.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace quorvel::platform::testing {

// Runs the default main context until `done` holds; false when `limit` passed first.
bool iterate_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs what is already due on the default main context.
void drain_main_context();

// A child process on the private bus, with `environment` on top of ours (an empty value unsets).
class ChildProcess {
public:
    ChildProcess(
        std::vector<std::string> const& argv, std::vector<std::pair<std::string, std::string>> const& environment);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    bool started() const { return m_pid != 0; }
    // Waits (running the main context) for the exit status.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits for a line on the child's standard output.
    bool wait_for_line(std::string const& line, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    GPid m_pid = 0;
    int m_stdout = -1;
    std::optional<int> m_status;
    std::string m_output;
};

} // namespace quorvel::platform::testing
