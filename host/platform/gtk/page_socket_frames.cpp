/*
 * Turns ids and text into length-prefixed frames and cuts received bytes back into payloads. The
 * encoders build a header with put() and pass it to frame(); the decoders check the size, then
 * read the same fields with take(). A receiver appends each read to a FrameReader, calls next()
 * until it returns nothing, and sorts the payloads with is_script() before decoding. Only
 * FrameReader keeps state between calls.
 */
#include "platform/gtk/page_socket_frames.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform::page_socket {

namespace {

template<typename Number> void put(std::string& out, Number value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// The caller must have checked that enough bytes are there. Copying lets the number start at an
// unaligned offset.
template<typename Number> Number take(std::string_view bytes)
{
    Number value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::string frame(std::string_view header, std::string_view text)
{
    std::string out;
    out.reserve(sizeof(std::uint32_t) + header.size() + text.size());
    // The length leaves out its own 4 bytes: a 12-byte header with 5 bytes of text gives 17, in a
    // 21-byte frame.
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
    // An equal length is refused too, so the zeroed array keeps a terminating zero after the path.
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

bool send_all(int fd, std::string_view bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        // Part of the bytes may already be out, so after false the stream can end inside a frame.
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

void FrameReader::append(char const* data, std::size_t size)
{
    // Consumed bytes are dropped before growing, so the buffer stays about one frame long.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(data, size);
}

std::optional<std::string> FrameReader::next()
{
    if (m_broken)
        return std::nullopt;
    std::string_view rest(m_buffer);
    rest.remove_prefix(m_start);
    if (rest.size() < sizeof(std::uint32_t))
        return std::nullopt;
    auto length = take<std::uint32_t>(rest);
    if (length > max_payload) {
        m_broken = true;
        return std::nullopt;
    }
    // The start stays put, so a later call reads this length again. Subtracting cannot wrap, as 4
    // bytes are known to be there.
    if (rest.size() - sizeof length < length)
        return std::nullopt;
    std::string payload(rest.substr(sizeof length, length));
    m_start += sizeof length + length;
    return payload;
}

} // namespace quorvel::platform::page_socket
