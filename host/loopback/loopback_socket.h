#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quorvel::loopback {

// The operating system's text for an errno value.
std::string os_error_text(int error);

// A non-blocking TCP socket listening on 127.0.0.1 (port 0: the system picks one).
Result<UniqueFd> listen_on_loopback(std::uint16_t port);

Result<std::uint16_t> bound_port(int socket);

// A non-blocking accepted connection, or an empty one when the client left before it was taken.
Result<UniqueFd> accept_connection(int listening_socket);

// A pipe whose write end wakes a poll on its read end; it stops a listener from another thread.
struct WakePipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
Result<WakePipe> make_wake_pipe();

// Connects to 127.0.0.1 at the port, writes the bytes and closes.
Result<void> send_to_loopback(std::uint16_t port, std::string_view bytes);

} // namespace quorvel::loopback
