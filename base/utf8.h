#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Reads bytes as UTF-8, putting U+FFFD in place of each maximal ill-formed subpart.
std::string sanitize_utf8(std::string_view bytes);

} // namespace quorvel
