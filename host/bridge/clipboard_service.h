#pragma once

#include <mutex>

#include "bridge/handlers.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The "clipboard" service: the clipboard's text. `lock` is shared with paste back, which puts
// text on the clipboard too.
class ClipboardService {
public:
    ClipboardService(platform::Platform& platform, std::mutex& lock)
        : m_platform(platform)
        , m_lock(lock)
    {
    }

    void register_handlers(Handlers& handlers);

private:
    platform::Platform& m_platform;
    std::mutex& m_lock;
};

} // namespace quorvel::bridge
