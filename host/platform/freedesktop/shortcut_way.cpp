/*
 * Picks the way to register shortcuts from plain values alone: neither the display nor the portal
 * is touched here, so each combination can be tested.
 */
#include "platform/freedesktop/shortcut_way.h"

namespace quorvel::platform {

SessionKind session_kind(char const* session_type, char const* wayland_display)
{
    // The match is exact; any other type, such as "tty", is decided by the socket name below.
    if (session_type != nullptr && std::string_view(session_type) == "wayland")
        return SessionKind::Wayland;
    if (session_type != nullptr && std::string_view(session_type) == "x11")
        return SessionKind::X11;
    // No session type (a bare compositor started by hand): a Wayland socket says it all.
    return wayland_display != nullptr && *wayland_display != '\0' ? SessionKind::Wayland : SessionKind::X11;
}

bool portal_matters(DisplayKind display, SessionKind session)
{
    return display != DisplayKind::X11 || session == SessionKind::Wayland;
}

ShortcutWay choose_shortcut_way(DisplayKind display, SessionKind session, PortalState portal)
{
    if (!portal_matters(display, session))
        return ShortcutWay::X11Grab;
    if (portal == PortalState::Offered)
        return ShortcutWay::Portal;
    // With the portal missing, XWayland can still grab; a display without X has nothing left.
    return display == DisplayKind::X11 ? ShortcutWay::X11Grab : ShortcutWay::Refused;
}

} // namespace quorvel::platform
