/*
 * Runs parse_request_head over a table of whole requests and compares the outcome with what each
 * row expects. Accepted rows also state the target and the header fields in order; refused rows
 * state only that parsing fails. Two helpers build matching input and expectation for the rows
 * that probe the limit on header lines.
 */
#include "loopback/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::loopback {
namespace {

using namespace std::string_literals;

// For a count of 2 this gives "X-Line-0: 0" and "X-Line-1: 1", each ended by CR LF. The blank line
// that closes a head is left to the caller, so a row can also leave it out.
std::string header_lines(std::size_t count)
{
    std::string lines;
    for (std::size_t i = 0; i < count; ++i)
        lines += "X-Line-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    return lines;
}

struct ParseCase {
    char const* name;
    std::string bytes;
    bool valid;
    // Rows that expect a failure leave this and the headers at their defaults, as neither is
    // looked at then.
    std::string path = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Must number and spell the fields exactly as header_lines does, since the results are compared as
// text and in order.
std::vector<std::pair<std::string, std::string>> numbered_headers(std::size_t count)
{
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t i = 0; i < count; ++i)
        headers.emplace_back("X-Line-" + std::to_string(i), std::to_string(i));
    return headers;
}

TEST(ParseRequestHead, AcceptsOnlyWellFormedHeads)
{
    // Rows with a NUL byte need the s suffix: it takes the literal's full length, while a
    // conversion from a plain literal would stop at the first NUL and test shorter input.
    ParseCase const cases[]
        = { ParseCase{ "redirect", "GET /?code=a1 HTTP/1.1\r\nHost: localhost:5000\r\nAccept: */*\r\n\r\n", true,
                "/?code=a1", { { "Host", "localhost:5000" }, { "Accept", "*/*" } } },
              ParseCase{ "blanks around value trimmed, inner kept", "GET /cb HTTP/1.0\r\nFull-Url: \t a b \t\r\n\r\n",
                  true, "/cb", { { "Full-Url", "a b" } } },
              ParseCase{ "empty value", "GET / HTTP/1.1\r\nFull-Url:\r\n\r\n", true, "/", { { "Full-Url", "" } } },
              ParseCase{ "bare LF line ends", "GET /x HTTP/1.1\nHost: h\n\n", true, "/x", { { "Host", "h" } } },
              ParseCase{ "non-ASCII value bytes kept", "GET / HTTP/1.1\r\nFull-Url: http://h/#\xC3\xA9\xFF\r\n\r\n",
                  true, "/", { { "Full-Url", "http://h/#\xC3\xA9\xFF" } } },
              ParseCase{ "body after head not read", "POST /a HTTP/1.1\r\nA: 1\r\n\r\nB: 2\r\n", true, "/a",
                  { { "A", "1" } } },
              // Cut short by the read limit: complete lines count, the partial one is not taken.
              ParseCase{ "cut mid-line", "GET / HTTP/1.1\r\nHost: h\r\nFull-Url: http://h/#acc", true, "/",
                  { { "Host", "h" } } },
              ParseCase{ "cut after request line", "GET / HTTP/1.1\r\n", true, "/" },
              ParseCase{ "32 header lines", "GET / HTTP/1.1\r\n" + header_lines(32) + "\r\n", true, "/",
                  numbered_headers(32) },
              ParseCase{ "33 header lines", "GET / HTTP/1.1\r\n" + header_lines(33) + "\r\n", false },
              ParseCase{ "33 header lines, cut", "GET / HTTP/1.1\r\n" + header_lines(33), false },
              ParseCase{ "empty", "", false }, ParseCase{ "request line cut", "GET / HTTP/1.1", false },
              ParseCase{ "no version", "GET /\r\n\r\n", false },
              ParseCase{ "HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false },
              ParseCase{ "lowercase version", "GET / http/1.1\r\n\r\n", false },
              ParseCase{ "double blank", "GET  / HTTP/1.1\r\n\r\n", false },
              ParseCase{ "blank in target", "GET /a b HTTP/1.1\r\n\r\n", false },
              ParseCase{ "method not a token", "G(T / HTTP/1.1\r\n\r\n", false },
              ParseCase{ "blank before colon", "GET / HTTP/1.1\r\nFull-Url : x\r\n\r\n", false },
              ParseCase{ "no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", false },
              ParseCase{ "folded line", "GET / HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", false },
              ParseCase{ "control byte in value", "GET / HTTP/1.1\r\nA: 1\0 2\r\n\r\n"s, false },
              ParseCase{ "bare CR in value", "GET / HTTP/1.1\r\nA: 1\r2\r\n\r\n", false },
              ParseCase{ "binary", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n"s, false } };
    for (auto const& expected : cases) {
        SCOPED_TRACE(expected.name);
        // The parsed head holds views into expected.bytes, which lives as long as the table.
        auto head = parse_request_head(expected.bytes);
        // A mismatch is recorded without ending the test, so the remaining rows still run.
        EXPECT_EQ(head.is_ok(), expected.valid) << (head.is_ok() ? "parsed" : head.error().message);
        // An error has no value to read, and a head that should have been refused has already been
        // reported above.
        if (!head.is_ok() || !expected.valid)
            continue;
        EXPECT_EQ(head.value().path, expected.path);
        // The views are copied into strings, so that the whole list can be compared at once and
        // printed on a mismatch.
        std::vector<std::pair<std::string, std::string>> headers;
        for (auto const& header : head.value().headers)
            headers.emplace_back(header.name, header.value);
        EXPECT_EQ(headers, expected.headers);
    }
}

} // namespace
} // namespace quorvel::loopback
