#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <wayland-client.h>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/wayland/copy_way.h"

namespace quorvel::platform::wayland {

// Everything written into `fd` until its writer closes it, or an error after `timeout_ms`.
Result<std::string> read_to_end(int fd, int timeout_ms);
// Writes all of `text`, giving up after `timeout_ms` of a reader that does not read.
Result<void> write_all(int fd, std::string const& text, int timeout_ms);

// A connection of our own to the compositor of WAYLAND_DISPLAY, with the globals it announced.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open();
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    wl_display* display() const { return m_display; }
    std::vector<Global> const& globals() const { return m_globals; }
    // The first seat; null when the compositor has none.
    wl_seat* seat();
    // Binds the first global of that interface at most at `version`; null when there is none.
    void* bind(wl_interface const* interface, std::uint32_t version);
    Result<void> roundtrip();
    // Waits for the compositor's events until `deadline` and dispatches them. False when the
    // deadline came first.
    Result<bool> dispatch_until(std::chrono::steady_clock::time_point deadline);

    static void on_global(
        void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version);
    static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);

private:
    Connection() = default;

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    std::vector<Global> m_globals;
    std::vector<std::uint32_t> m_names;
};

} // namespace quorvel::platform::wayland
