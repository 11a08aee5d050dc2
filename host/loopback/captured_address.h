#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::loopback {

// Succeeds when the text parses as an absolute URL; the failure carries the URL parser's message.
Result<void> check_absolute_url(std::string const& text);

} // namespace quorvel::loopback
