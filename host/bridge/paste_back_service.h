#pragma once

#include <mutex>

#include "bridge/handlers.h"
#include "bridge/page_channel.h"
#include "bridge/paste_back.h"

namespace quorvel::bridge {

// The "pasteBack" service: what the latest capture noted, and typing a rewrite back into the
// window it came from, and the notifications that tell of a rewrite typed back without our window.
// `clipboard_lock` is the clipboard service's.
class PasteBackService {
public:
    PasteBackService(
        platform::Platform& platform, PasteBack& paste_back, PageChannel& pages, std::mutex& clipboard_lock)
        : m_platform(platform)
        , m_paste_back(paste_back)
        , m_pages(pages)
        , m_clipboard_lock(clipboard_lock)
    {
    }

    void register_handlers(Handlers& handlers);

private:
    platform::Platform& m_platform;
    PasteBack& m_paste_back;
    PageChannel& m_pages;
    std::mutex& m_clipboard_lock;
};

} // namespace quorvel::bridge
