#pragma once

#include <map>
#include <string>

#include "bridge/accelerator.h"
#include "bridge/handlers.h"
#include "bridge/page_channel.h"
#include "bridge/paste_back.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The "shortcuts" service: global hot keys that call a page function on every press; each press
// begins a capture (the page's handler runs it). Runs on the interface thread only.
class ShortcutService {
public:
    ShortcutService(platform::Platform& platform, PageChannel& pages, PasteBack& paste_back)
        : m_platform(platform)
        , m_pages(pages)
        , m_paste_back(paste_back)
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
    PasteBack& m_paste_back;
    std::map<std::string, Shortcut, std::less<>> m_shortcuts;
};

} // namespace quorvel::bridge
