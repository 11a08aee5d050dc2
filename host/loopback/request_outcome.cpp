#include "loopback/request_outcome.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "loopback/captured_address.h"
#include "loopback/request_head.h"

namespace quorvel::loopback {

namespace {

bool equals_ignoring_case(std::string_view left, std::string_view right)
{
    return std::ranges::equal(left, right, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Our own page asks for "Full-Url" from the address it was served from. A page of another site
// whose name resolves to 127.0.0.1 (DNS rebinding) carries its own name in "Host"; it must not
// be able to hand us a sign-in, and it needs no answer either, so it gets none.
bool is_from_this_listener(RequestHead const& head, std::uint16_t port)
{
    std::optional<std::string_view> host;
    for (auto const& header : head.headers) {
        if (!equals_ignoring_case(header.name, "Host"))
            continue;
        if (host)
            return false; // two "Host" headers make the request ambiguous
        host = header.value;
    }
    return host && names_this_listener(*host, port);
}

} // namespace

bool names_this_listener(std::string_view host, std::uint16_t port)
{
    auto colon = host.rfind(':');
    auto name = host.substr(0, colon);
    if (!equals_ignoring_case(name, "localhost") && name != "127.0.0.1")
        return false;
    // A browser leaves the port out only when it is the scheme's default.
    if (colon == std::string_view::npos)
        return port == 80;
    return host.substr(colon + 1) == std::to_string(port);
}

RequestOutcome respond_to_request(
    std::string_view bytes, PageSource const& page, std::uint16_t port, LogSink const& log)
{
    if (bytes.starts_with(std::string_view(cancel_marker.data(), cancel_marker.size())))
        return { .captured_address = std::string(), .answer = {} };

    auto parsed = parse_request_head(bytes);
    if (parsed.is_error())
        return {};
    auto const& head = parsed.value();
    if (head.path == "/exit")
        return { .captured_address = std::string(), .answer = {} };

    std::string_view script_host = "127.0.0.1";
    for (auto const& header : head.headers) {
        if (header.name == "Host" && header.value.starts_with("localhost"))
            script_host = "localhost";
        if (header.name == "Full-Url") {
            if (!is_from_this_listener(head, port)) {
                log("Ignored a \"Full-Url\" header sent to another host.");
                return {};
            }
            return { .captured_address = sanitize_utf8(header.value), .answer = {} };
        }
    }

    if (head.path == "/cb")
        log("Client fetched callback path but the request didn't contain the expected header.");
    return { .captured_address = std::nullopt, .answer = http_answer(build_page(page, script_host, port, log)) };
}

} // namespace quorvel::loopback
