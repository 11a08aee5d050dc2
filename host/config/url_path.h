#pragma once

#include <string>
#include <string_view>

namespace quorvel::config {

// Decodes %XX escapes and reads the result as UTF-8, putting U+FFFD in place of
// every invalid sequence (a stray "%" stays as it is).
std::string percent_decode_utf8(std::string_view text);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

} // namespace quorvel::config
