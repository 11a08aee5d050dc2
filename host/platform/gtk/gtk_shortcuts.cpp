#include "platform/gtk/gtk_shortcuts.h"

#include <algorithm>

namespace quorvel::platform {

namespace {

bool same_key(HotKey const& a, HotKey const& b)
{
    return a.modifiers == b.modifiers && a.key == b.key;
}

} // namespace

GtkShortcuts::GtkShortcuts() = default;
GtkShortcuts::~GtkShortcuts() = default;

Result<void> GtkShortcuts::add(HotKey const& key, std::function<void()> on_press)
{
    if (!m_x11)
        m_x11 = std::make_unique<GtkHotKeys>();
    TRY(m_x11->add(key, on_press));
    m_registered.emplace_back(key, std::move(on_press));
    return {};
}

Result<void> GtkShortcuts::remove(HotKey const& key)
{
    if (m_x11)
        TRY(m_x11->remove(key));
    std::erase_if(m_registered, [&](auto const& entry) { return same_key(entry.first, key); });
    return {};
}

bool GtkShortcuts::press_latest()
{
    if (m_registered.empty())
        return false;
    // A copy: the handler may unregister this very key.
    auto handler = m_registered.back().second;
    handler();
    return true;
}

} // namespace quorvel::platform
