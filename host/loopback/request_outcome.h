#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "loopback/callback_page.h"

namespace quorvel::loopback {

// Sent by "cancel" to stop a listener. No HTTP request can begin with a NUL byte.
inline constexpr std::array<char, 4> cancel_marker = { '\0', 'Q', 'V', '\x04' };

// What to do with one connection.
struct RequestOutcome {
    // Set when the listener stops; an empty address stops it without an event.
    std::optional<std::string> captured_address;
    // Written before the connection is closed; empty means closing without an answer.
    std::string answer;
};

// Decides on the bytes of one read: the cancel marker, "/exit", a "Full-Url" header sent to this
// listener, or anything else that parses, which gets the page.
RequestOutcome respond_to_request(
    std::string_view bytes, PageSource const& page, std::uint16_t port, LogSink const& log);

// Whether a "Host" value names this listener: localhost or 127.0.0.1 with its port.
bool names_this_listener(std::string_view host, std::uint16_t port);

} // namespace quorvel::loopback
