/*
 * Writes each line to standard error, with one mutex shared by every sink.
 */
#include "base/log_sink.h"

#include <iostream>
#include <mutex>

namespace quorvel {

LogSink stderr_log()
{
    return [](std::string_view line) {
        static std::mutex lock;
        std::lock_guard guard(lock);
        std::cerr << line << '\n';
    };
}

} // namespace quorvel
