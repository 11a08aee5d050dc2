#pragma once

// The page socket's wire format, shared by the host and the web extension in the web process.
// Every frame is a 4-byte payload length, then the payload; integers are in the machine's own
// order (both ends run on it). A request's payload: its id (4 bytes, never 0), the page's id (8),
// the request text. An answer's: the request's id (4), the answer text. A script for a page to
// run, from the host: 0 (4), the page's id (8), the script: a request's layout with id 0.
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::page_socket {

// Larger lengths mean a broken or hostile peer, not a big request.
constexpr std::uint32_t max_payload = 256U << 20U;

struct Request {
    std::uint32_t id = 0;
    std::uint64_t page = 0;
    std::string text;
};

struct Answer {
    std::uint32_t id = 0;
    std::string text;
};

std::string encode_request(std::uint32_t id, std::uint64_t page, std::string_view text);
std::string encode_answer(std::uint32_t id, std::string_view text);
std::string encode_script(std::uint64_t page, std::string_view script);
// Whether a payload from the host is a script (else an answer).
bool is_script(std::string_view payload);
std::optional<Request> decode_request(std::string_view payload);
// The address of the Unix socket at `path`; nothing for a path longer than such an address holds.
std::optional<sockaddr_un> unix_address(std::string_view path);
// Writes all of `bytes` to a stream socket, without SIGPIPE when the peer is gone.
bool send_all(int fd, std::string_view bytes);
std::optional<Answer> decode_answer(std::string_view payload);

// Cuts a byte stream into payloads, however the reads split it.
class FrameReader {
public:
    void append(char const* data, std::size_t size);
    // The next whole payload, once it has arrived.
    std::optional<std::string> next();
    // A length beyond max_payload was read: nothing after it can be trusted.
    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_start = 0;
    bool m_broken = false;
};

} // namespace quorvel::platform::page_socket
