#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::bridge {

// The address to hand to the system opener for a URL the page asks to open, or why it may not
// be opened. Allowed: web addresses (http, https) whose first character after "//" is a letter,
// digit or "_", with no user name or password; mail and phone addresses whose first character
// after the scheme is one of those. Refused: control characters anywhere, and mail addresses
// that ask the mail program to attach files. A web address comes back as the URL parser wrote
// it, so the opener gets exactly what was checked.
Result<std::string> url_to_open(std::string_view url);

inline bool url_may_be_opened(std::string_view url)
{
    return url_to_open(url).is_ok();
}

} // namespace quorvel::bridge
