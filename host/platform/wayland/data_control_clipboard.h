#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace quorvel::platform::wayland {

class Connection;
class DataControl;
class DisplayThread;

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
    // The clipboard's HTML, when its owner offers some.
    Result<std::optional<std::string>> read_html();
    Result<void> write_formatted(std::string const& text, std::string const& html);
    // How often readers have asked for what we wrote so far; a reader taking a text shows as a
    // change.
    std::uint64_t texts_sent() const;

private:
    DataControlClipboard() = default;
    // Runs `task` on the dispatching thread and waits for it.
    Result<void> on_loop(std::function<void(DataControl&)> task);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<DataControl> m_control;
    // Last, so that it stops first: its tasks use the members above.
    std::unique_ptr<DisplayThread> m_thread;
};

} // namespace quorvel::platform::wayland
