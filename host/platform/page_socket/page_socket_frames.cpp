/*
 * Turns messages into length-prefixed byte strings and back, and moves them over a Unix stream
 * socket. The encoders build a complete frame; on the receiving side, bytes go into
 * FrameReader::append, next() is called until it returns nothing, and the payload goes to a
 * decoder. WriteQueue keeps frames in order when the socket is full: send() starts the work and
 * flush() continues it each time the socket is writable. After Failed, part of a frame may already
 * be in the stream, so the connection cannot be used again.
 */
#include "platform/page_socket/page_socket_frames.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvel::platform::page_socket {

namespace {

template<typename Number> void put(std::string& out, Number value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// The caller checks that enough bytes are there. Copying rather than casting lets the number start
// at an unaligned place, and bytes after it are ignored.
template<typename Number> Number take(std::string_view bytes)
{
    Number value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The length does not count its own four bytes: an answer with the text "hi" has length 6 and
// takes 10 bytes on the wire.
std::string frame(std::string_view header, std::string_view text)
{
    std::string out;
    out.reserve(sizeof(std::uint32_t) + header.size() + text.size());
    put(out, static_cast<std::uint32_t>(header.size() + text.size()));
    out.append(header);
    out.append(text);
    return out;
}

} // namespace

std::string encode_request(std::uint32_t id, std::uint64_t page, std::string_view text)
{
    std::string header;
    put(header, id);
    put(header, page);
    return frame(header, text);
}

std::string encode_answer(std::uint32_t id, std::string_view text)
{
    std::string header;
    put(header, id);
    return frame(header, text);
}

std::string encode_script(std::uint64_t page, std::string_view script)
{
    return encode_request(0, page, script);
}

// A payload too short for an id is no script; decode_answer then refuses it too.
bool is_script(std::string_view payload)
{
    return payload.size() >= sizeof(std::uint32_t) && take<std::uint32_t>(payload) == 0;
}

std::optional<Request> decode_request(std::string_view payload)
{
    constexpr auto header = sizeof(std::uint32_t) + sizeof(std::uint64_t);
    if (payload.size() < header)
        return std::nullopt;
    return Request{ take<std::uint32_t>(payload), take<std::uint64_t>(payload.substr(sizeof(std::uint32_t))),
        std::string(payload.substr(header)) };
}

std::optional<Answer> decode_answer(std::string_view payload)
{
    if (payload.size() < sizeof(std::uint32_t))
        return std::nullopt;
    return Answer{ take<std::uint32_t>(payload), std::string(payload.substr(sizeof(std::uint32_t))) };
}

std::optional<sockaddr_un> unix_address(std::string_view path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused as well, so that at least one zero byte remains to end the path.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// On false, some of the bytes may already have been sent.
bool send_all(int fd, std::string_view bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The rest of an oversized frame comes first in the stream, so it is taken off before anything is
// buffered.
void FrameReader::append(char const* data, std::size_t size)
{
    auto skipped = std::min(m_skip, size);
    m_skip -= skipped;
    data += skipped;
    size -= skipped;
    if (size == 0)
        return;
    // Consumed bytes are dropped before growing, so the buffer stays about one frame long.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(data, size);
}

std::optional<Frame> FrameReader::next()
{
    std::string_view rest(m_buffer);
    rest.remove_prefix(m_start);
    if (rest.size() < sizeof(std::uint32_t))
        return std::nullopt;
    auto length = take<std::uint32_t>(rest);
    rest.remove_prefix(sizeof length);
    if (length > max_payload) {
        // Only its header is kept; the rest is dropped, what has come now and what comes later.
        constexpr std::size_t kept = request_payload_size(0);
        if (rest.size() < kept)
            return std::nullopt;
        Frame frame{ std::string(rest.substr(0, kept)), true };
        // For a length of 9,000,000 with 65,532 payload bytes here, 12 are kept, 65,520 dropped
        // now, and 8,934,468 left for append to skip. The subtraction cannot wrap, as length is
        // above max_payload.
        auto dropped = std::min<std::size_t>(length - kept, rest.size() - kept);
        m_skip = length - kept - dropped;
        m_start += sizeof length + kept + dropped;
        return frame;
    }
    if (rest.size() < length)
        return std::nullopt;
    Frame frame{ std::string(rest.substr(0, length)), false };
    // Only the start moves, so several small frames from one read are cut without shifting the
    // buffer.
    m_start += sizeof length + length;
    return frame;
}

WriteQueue::Outcome WriteQueue::send(int fd, std::string frame)
{
    std::size_t sent = 0;
    // Straight to the socket when nothing waits: the usual case, and as fast as a blocking write.
    if (m_frames.empty()) {
        while (sent < frame.size()) {
            auto wrote = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0)
                sent += static_cast<std::size_t>(wrote);
            else if (wrote < 0 && errno == EINTR)
                continue;
            else if (wrote == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            else
                return Outcome::Failed;
        }
        if (sent == frame.size())
            return Outcome::Sent;
    }
    auto rest = frame.size() - sent;
    // Only the unwritten part counts towards the limit.
    if (m_bytes + rest > max_queued)
        return Outcome::Failed;
    // With frames already waiting, the offset belongs to the one in front and must stay.
    if (m_frames.empty())
        m_offset = sent;
    m_bytes += rest;
    m_frames.push_back(std::move(frame));
    return Outcome::Queued;
}

WriteQueue::Outcome WriteQueue::flush(int fd)
{
    while (!m_frames.empty()) {
        // Many small frames (answers, events) go in one call.
        std::array<iovec, 64> parts{};
        std::size_t count = 0;
        for (auto frame = m_frames.begin(); frame != m_frames.end() && count < parts.size(); ++frame, ++count) {
            // Only the front frame can be partly written.
            auto from = count == 0 ? m_offset : 0;
            parts.at(count) = iovec{ frame->data() + from, frame->size() - from };
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        auto wrote = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote == 0 || (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return Outcome::Queued;
        if (wrote < 0)
            return Outcome::Failed;
        auto left = static_cast<std::size_t>(wrote);
        m_bytes -= left;
        // Walks the written count over the frames. With frames of 10 and 20 bytes, offset 4 and 16
        // written, the first frame's last 6 bytes are done and it is removed; the other 10 become
        // the offset in the second.
        while (left > 0) {
            auto unwritten = m_frames.front().size() - m_offset;
            if (left < unwritten) {
                m_offset += left;
                break;
            }
            left -= unwritten;
            m_frames.pop_front();
            m_offset = 0;
        }
    }
    return Outcome::Sent;
}

// Drops even a half-sent frame, so it is only for a connection that has ended.
void WriteQueue::clear()
{
    m_frames.clear();
    m_offset = 0;
    m_bytes = 0;
}

} // namespace quorvel::platform::page_socket
