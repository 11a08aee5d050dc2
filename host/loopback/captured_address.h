#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::loopback {

// Reads header bytes as UTF-8, putting U+FFFD in place of each ill-formed sequence (one per
// maximal subpart, as the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

// Succeeds when the text parses as an absolute URL; the failure carries the URL parser's message.
Result<void> check_absolute_url(std::string const& text);

} // namespace quorvel::loopback
