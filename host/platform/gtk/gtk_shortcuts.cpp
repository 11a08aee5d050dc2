#include "platform/gtk/gtk_shortcuts.h"

#include <algorithm>
#include <cstdlib>

#include "platform/freedesktop/shortcut_trigger.h"
#include "platform/gtk/gobject_ptr.h"

namespace quorvel::platform {

namespace {

bool same_key(HotKey const& a, HotKey const& b)
{
    return a.modifiers == b.modifiers && a.key == b.key;
}

GDBusConnection* session_bus()
{
    // GIO keeps the shared connection for the life of the process.
    static GDBusConnection* bus = [] {
        GError* raw_error = nullptr;
        auto* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        return connection;
    }();
    return bus;
}

void log_message(std::string const& line)
{
    g_log("Quorvel", G_LOG_LEVEL_MESSAGE, "global shortcut: %s", line.c_str());
}

} // namespace

GtkShortcuts::GtkShortcuts(
    std::string application_name, DisplayKind display, std::function<void(std::string const&)> adopt_activation_token)
    : m_application_name(std::move(application_name))
    , m_display(display)
    , m_adopt_activation_token(std::move(adopt_activation_token))
{
}

GtkShortcuts::~GtkShortcuts() = default;

ShortcutWay GtkShortcuts::way()
{
    if (m_way)
        return *m_way;
    auto session = session_kind(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
    auto portal = portal_matters(m_display, session) ? PortalShortcuts::probe(session_bus()) : PortalState::Missing;
    auto way = choose_shortcut_way(m_display, session, portal);
    if (way != ShortcutWay::Refused)
        m_way = way;
    return way;
}

Result<void> GtkShortcuts::add(HotKey const& key, std::function<void()> on_press)
{
    // Only a refused registration of the key can still be here.
    std::erase_if(m_registered, [&](auto const& entry) { return same_key(entry.first, key); });
    switch (way()) {
    case ShortcutWay::X11Grab:
        if (!m_x11)
            m_x11 = std::make_unique<GtkHotKeys>();
        TRY(m_x11->add(key, on_press));
        break;
    case ShortcutWay::Portal: {
        auto trigger = TRY(shortcut_trigger(key));
        if (!m_portal) {
            // The only system-wide shortcut the page registers is the capture's.
            m_portal = std::make_unique<PortalShortcuts>(
                session_bus(), m_application_name + ": bring the selected text into the editor", log_message);
        }
        TRY(m_portal->add(trigger, [this, on_press](PortalShortcuts::Activation const& activation) {
            m_adopt_activation_token(activation.activation_token);
            on_press();
        }));
        break;
    }
    case ShortcutWay::Refused:
        // The page hears the refusal and tells the user to bind `quorvel --capture`, which
        // then needs this handler: it is kept until the same key registers again, since no
        // unregistration follows a refused registration.
        m_registered.emplace_back(key, std::move(on_press));
        return Error::from(shortcut_refusal());
    }
    m_registered.emplace_back(key, std::move(on_press));
    return {};
}

Result<void> GtkShortcuts::remove(HotKey const& key)
{
    if (m_x11)
        TRY(m_x11->remove(key));
    if (m_portal) {
        if (auto trigger = shortcut_trigger(key); trigger.is_ok())
            m_portal->remove(trigger.value());
    }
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
