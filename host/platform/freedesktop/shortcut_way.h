#pragma once

#include <string_view>

namespace quorvel::platform {

// The display the program runs on.
enum class DisplayKind {
    X11,
    Wayland,
    Other,
};

// Whether the desktop session runs Wayland, whatever display this program uses (an X11 display
// inside a Wayland session is XWayland).
enum class SessionKind {
    X11,
    Wayland,
};

enum class PortalState {
    // The xdg-desktop-portal offers org.freedesktop.portal.GlobalShortcuts.
    Offered,
    Missing,
};

enum class ShortcutWay {
    // Key grabs on the X root window.
    X11Grab,
    // The GlobalShortcuts portal: the desktop itself reports the presses.
    Portal,
    // No way at all: the user binds `quorvel --capture` in the desktop's settings.
    Refused,
};

// The session kind from XDG_SESSION_TYPE and WAYLAND_DISPLAY (either may be null).
SessionKind session_kind(char const* session_type, char const* wayland_display);

// Whether the choice depends on the portal at all: a plain X11 session never asks it.
bool portal_matters(DisplayKind display, SessionKind session);

// How a system-wide shortcut is registered. On XWayland the grab only sees keys while one of the
// session's X windows has the focus, so the portal is preferred there and the grab is the
// fallback.
ShortcutWay choose_shortcut_way(DisplayKind display, SessionKind session, PortalState portal);

} // namespace quorvel::platform
