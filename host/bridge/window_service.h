#pragma once

#include <string>

#include "bridge/handlers.h"
#include "bridge/page_channel.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The "window" service: focusing and showing a window, and the modal message box.
class WindowService {
public:
    WindowService(platform::Platform& platform, PageChannel& pages, std::string product_name)
        : m_platform(platform)
        , m_pages(pages)
        , m_product_name(std::move(product_name))
    {
    }

    void register_handlers(Handlers& handlers);

private:
    Result<platform::Window*> window(std::string const& label) const;

    platform::Platform& m_platform;
    PageChannel& m_pages;
    std::string m_product_name;
};

} // namespace quorvel::bridge
