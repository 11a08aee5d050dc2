#pragma once

#include <map>
#include <string>

#include "bridge/accelerator.h"
#include "bridge/handlers.h"
#include "bridge/page_channel.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The "shortcuts" service: global hot keys that call a page function on every press. Runs on the
// interface thread only.
class ShortcutService {
public:
    ShortcutService(platform::Platform& platform, PageChannel& pages)
        : m_platform(platform)
        , m_pages(pages)
    {
    }

    void register_handlers(Handlers& handlers);

private:
    struct Shortcut {
        Accelerator accelerator;
        CallbackId handler;
        std::string window_label;
    };

    Result<void> register_shortcut(Caller const& caller, std::string const& text, CallbackId handler);
    Result<void> unregister_shortcut(std::string const& text);

    platform::Platform& m_platform;
    PageChannel& m_pages;
    std::map<std::string, Shortcut, std::less<>> m_shortcuts;
};

} // namespace quorvel::bridge
