/*
 * Splits the raw bytes of an HTTP request into a method, a target and header fields without
 * copying them: the results are views into the caller's buffer, which must outlive them.
 * parse_request_head walks the bytes with one position, which next_line moves past each line end.
 * The first line goes to parse_request_line and the ones after it to parse_header_line, up to a
 * blank line or the last complete line. The first malformed line met on the way turns the whole
 * result into an error.
 */
#include "loopback/request_head.h"

#include <optional>

namespace quorvel::loopback {

namespace {

// RFC 9110 token characters, which make up methods and header names.
bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!is_token_char(c))
            return false;
    }
    return true;
}

bool is_target_char(char c)
{
    // Where char is signed, a byte such as 0xC3 is negative and would fail both ranges below.
    auto byte = static_cast<unsigned char>(c);
    return (byte > 0x20 && byte < 0x7F) || byte >= 0x80;
}

bool is_value_char(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= 0x20 && byte != 0x7F);
}

std::string_view trim_blanks(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    // With blanks only, first is npos, and substr would throw on it.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    // For " \t a b \t" first is 3 and last is 5, so the three characters "a b" remain.
    return text.substr(first, last - first + 1);
}

// The next complete line without its terminator; nothing when the bytes end mid-line.
std::optional<std::string_view> next_line(std::string_view bytes, std::size_t& position)
{
    auto end = bytes.find('\n', position);
    if (end == std::string_view::npos)
        return std::nullopt;
    auto line = bytes.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

Result<void> parse_request_line(std::string_view line, RequestHead& head)
{
    auto first_space = line.find(' ');
    auto last_space = line.rfind(' ');
    // Fewer than two spaces are refused here; a third one ends up inside the target, where
    // is_target_char refuses it.
    if (first_space == std::string_view::npos || first_space == last_space)
        return Error::from("malformed request line");

    head.method = line.substr(0, first_space);
    head.path = line.substr(first_space + 1, last_space - first_space - 1);
    auto version = line.substr(last_space + 1);
    if (!is_token(head.method) || head.path.empty())
        return Error::from("malformed request line");
    for (char c : head.path) {
        if (!is_target_char(c))
            return Error::from("malformed request target");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Error::from("unsupported HTTP version");
    return {};
}

Result<HeaderField> parse_header_line(std::string_view line)
{
    // The first colon splits, so "Host: localhost:5000" keeps its port in the value.
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Error::from("malformed header line");
    // A blank before the colon or at the start of the line (an obsolete folded line) fails
    // here, as the name is then no token.
    auto name = line.substr(0, colon);
    if (!is_token(name))
        return Error::from("malformed header name");
    auto value = line.substr(colon + 1);
    for (char c : value) {
        if (!is_value_char(c))
            return Error::from("malformed header value");
    }
    return HeaderField{ name, trim_blanks(value) };
}

} // namespace

Result<RequestHead> parse_request_head(std::string_view bytes)
{
    RequestHead head;
    std::size_t position = 0;
    auto request_line = next_line(bytes, position);
    if (!request_line)
        return Error::from("incomplete request line");
    TRY(parse_request_line(*request_line, head));

    while (auto line = next_line(bytes, position)) {
        if (line->empty())
            break;
        // Checked before the line is parsed: 32 lines fit, and a blank line after them still ends
        // the head normally.
        if (head.headers.size() == max_header_lines)
            return Error::from("too many header lines");
        head.headers.push_back(TRY(parse_header_line(*line)));
    }
    return head;
}

} // namespace quorvel::loopback
