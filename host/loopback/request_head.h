#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvel::loopback {

// A request has to arrive in one read of this many bytes; what lies beyond is not seen.
inline constexpr std::size_t max_request_bytes = 4048;
inline constexpr std::size_t max_header_lines = 32;

struct HeaderField {
    std::string_view name;
    std::string_view value; // without the surrounding blanks
};

// Views into the bytes that were parsed.
struct RequestHead {
    std::string_view method;
    std::string_view path; // the request target exactly as sent, query included
    std::vector<HeaderField> headers; // in the order received
};

// Parses an HTTP/1.x request line and the header lines after it. Lines end with CR LF or a
// bare LF. A head cut short by the read limit keeps the complete lines seen and drops the
// partial one, so a header value is never taken half-read.
Result<RequestHead> parse_request_head(std::string_view bytes);

} // namespace quorvel::loopback
