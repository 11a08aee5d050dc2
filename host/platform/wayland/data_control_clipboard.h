#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"

namespace quorvel::platform::wayland {

class Connection;
class DataControl;

// The clipboard through data control, on a connection and a thread of its own: reads give the
// seat's current clipboard while another program has the focus, and what we write stays
// readable by others until they replace it. Callable from any thread but that one.
class DataControlClipboard {
public:
    // An error when the compositor offers no data control.
    static Result<std::unique_ptr<DataControlClipboard>> connect();
    ~DataControlClipboard();
    DataControlClipboard(DataControlClipboard const&) = delete;
    DataControlClipboard& operator=(DataControlClipboard const&) = delete;

    Result<std::optional<std::string>> read_text();
    Result<void> write_text(std::string const& text);
    // How often readers have asked for what we wrote so far; a reader taking a text shows as a
    // change.
    std::uint64_t texts_sent() const;

private:
    DataControlClipboard() = default;
    void run();
    // Runs `task` on the dispatching thread and waits for it.
    Result<void> on_loop(std::function<void(DataControl&)> task);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<DataControl> m_control;
    int m_wake = -1;
    std::mutex m_lock;
    std::deque<std::function<void(DataControl&)>> m_tasks;
    bool m_stopping = false;
    bool m_broken = false;
    std::thread m_thread;
};

} // namespace quorvel::platform::wayland
