#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_sink.h"

namespace quorvel::loopback {

// What a listener answers with: its own page, or the caller's with our script put in.
struct PageSource {
    std::string site_url; // the built-in page loads its logo from here
    std::optional<std::string> response; // a custom HTML page
};

// The script that sends the page's full address, fragment included, back to the listener in
// the header "Full-Url" (a browser never sends the fragment by itself).
std::string callback_script(std::string_view script_host, std::uint16_t port);

std::string build_page(PageSource const& source, std::string_view script_host, std::uint16_t port, LogSink const& log);

// The whole HTTP answer; browsers need nothing beyond the length.
std::string http_answer(std::string_view page);

} // namespace quorvel::loopback
