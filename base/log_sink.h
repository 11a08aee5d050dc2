#pragma once

#include <functional>
#include <string_view>

namespace quorvel {

// Diagnostic lines of the host services and the server; the product writes them to standard error.
using LogSink = std::function<void(std::string_view line)>;

LogSink stderr_log();

} // namespace quorvel
