#pragma once

#include <string>
#include <string_view>

namespace quorvel::config {

// Decodes %XX escapes and reads the result as UTF-8, putting U+FFFD in place of
// every invalid sequence (a stray "%" stays as it is).
std::string percent_decode_utf8(std::string_view text);

} // namespace quorvel::config
