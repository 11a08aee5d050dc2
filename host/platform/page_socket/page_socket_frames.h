#pragma once

// The page socket's wire format, shared by the host and the web extension in the web process.
// Every frame is a 4-byte payload length, then the payload; integers are in the machine's own
// order (both ends run on it). A request's payload: its id (4 bytes, never 0), the page's id (8),
// the request text. An answer's: the request's id (4), the answer text. A script for a page to
// run, from the host: 0 (4), the page's id (8), the script: a request's layout with id 0.
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::page_socket {

// The largest payload either end sends or reads. A reader skips a larger frame (all but its header)
// and settles the request or answer in it with an error for its id. The web process refuses a
// larger request before sending it; the host sends an error in place of a larger answer, and a
// larger script WebKit's way.
constexpr std::uint32_t max_payload = 8U << 20U;
// What may wait for a peer that does not read before its connection is closed.
constexpr std::size_t max_queued = 64U << 20U;

// The error answers the ends make up themselves, as the page reads any answer.
constexpr std::string_view request_too_large = "the request is larger than the page socket's limit of 8 MiB";
constexpr std::string_view answer_too_large = "the answer is larger than the page socket's limit of 8 MiB";
static_assert(max_payload == 8U << 20U, "the two messages above name the limit");
// A request waiting when the connection ends; the host may or may not have carried it out.
constexpr std::string_view connection_lost = "the connection to the host closed before the answer came";

struct Request {
    std::uint32_t id = 0;
    std::uint64_t page = 0;
    std::string text;
};

struct Answer {
    std::uint32_t id = 0;
    std::string text;
};

// A request's or a script's payload size for `text`, to check against max_payload before framing.
constexpr std::size_t request_payload_size(std::size_t text)
{
    return sizeof(std::uint32_t) + sizeof(std::uint64_t) + text;
}
constexpr std::size_t answer_payload_size(std::size_t text)
{
    return sizeof(std::uint32_t) + text;
}

std::string encode_request(std::uint32_t id, std::uint64_t page, std::string_view text);
std::string encode_answer(std::uint32_t id, std::string_view text);
std::string encode_script(std::uint64_t page, std::string_view script);
// Whether a payload from the host is a script (else an answer).
bool is_script(std::string_view payload);
std::optional<Request> decode_request(std::string_view payload);
// The address of the Unix socket at `path`; nothing for a path longer than such an address holds.
std::optional<sockaddr_un> unix_address(std::string_view path);
// Writes all of `bytes` to a blocking stream socket, without SIGPIPE when the peer is gone.
bool send_all(int fd, std::string_view bytes);
std::optional<Answer> decode_answer(std::string_view payload);

struct Frame {
    // The whole payload; of a frame over max_payload only its first bytes (as many as a request's
    // header), enough to tell whose it was.
    std::string payload;
    bool oversized = false;
};

// Cuts a byte stream into payloads, however the reads split it.
class FrameReader {
public:
    void append(char const* data, std::size_t size);
    // The next whole frame, once it has arrived; an oversized one as soon as its header has.
    std::optional<Frame> next();

private:
    std::string m_buffer;
    std::size_t m_start = 0;
    // What is left of an oversized frame, dropped as it arrives.
    std::size_t m_skip = 0;
};

// Frames waiting for a non-blocking socket to take them, in order. Not locked: the owner is.
class WriteQueue {
public:
    enum class Outcome {
        Sent, // nothing waits
        Queued, // some waits: write again once the socket is writable
        Failed, // the socket is broken, or more than max_queued bytes would wait
    };
    // Writes as much of `frame` as the socket takes at once, after whatever already waits; keeps
    // the rest.
    Outcome send(int fd, std::string frame);
    // Writes what waits, as far as the socket takes it.
    Outcome flush(int fd);
    bool empty() const { return m_frames.empty(); }
    void clear();

private:
    std::deque<std::string> m_frames;
    // How much of the first frame has been written.
    std::size_t m_offset = 0;
    // Unwritten bytes of all frames.
    std::size_t m_bytes = 0;
};

} // namespace quorvel::platform::page_socket
