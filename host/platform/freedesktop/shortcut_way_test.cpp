#include "platform/freedesktop/shortcut_way.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(ShortcutWay, ChoiceByDisplaySessionAndPortal)
{
    struct Case {
        DisplayKind display;
        SessionKind session;
        PortalState portal;
        bool asks_portal;
        ShortcutWay way;
    };
    using enum DisplayKind;
    constexpr auto x11 = SessionKind::X11;
    constexpr auto wayland = SessionKind::Wayland;
    constexpr auto offered = PortalState::Offered;
    constexpr auto missing = PortalState::Missing;
    Case const cases[] = {
        // A plain X11 session grabs, whatever the portal offers.
        { X11, x11, offered, false, ShortcutWay::X11Grab },
        { X11, x11, missing, false, ShortcutWay::X11Grab },
        // XWayland: the portal sees every key, the grab only those while an X window has the focus.
        { X11, wayland, offered, true, ShortcutWay::Portal },
        { X11, wayland, missing, true, ShortcutWay::X11Grab },
        // Native Wayland: the portal or nothing.
        { Wayland, wayland, offered, true, ShortcutWay::Portal },
        { Wayland, wayland, missing, true, ShortcutWay::Refused },
        { Wayland, x11, missing, true, ShortcutWay::Refused },
        { Other, x11, offered, true, ShortcutWay::Portal },
        { Other, x11, missing, true, ShortcutWay::Refused },
    };
    for (auto const& c : cases) {
        auto row = &c - cases;
        EXPECT_EQ(portal_matters(c.display, c.session), c.asks_portal) << "row " << row;
        EXPECT_EQ(choose_shortcut_way(c.display, c.session, c.portal), c.way) << "row " << row;
    }
}

TEST(ShortcutWay, SessionKindFromTheEnvironment)
{
    struct Case {
        char const* session_type;
        char const* wayland_display;
        SessionKind kind;
    };
    Case const cases[] = {
        { "wayland", nullptr, SessionKind::Wayland },
        { "x11", nullptr, SessionKind::X11 },
        // The session type is the desktop's word; a leftover socket name does not overrule it.
        { "x11", "wayland-0", SessionKind::X11 },
        { nullptr, "wayland-1", SessionKind::Wayland },
        { "tty", "wayland-1", SessionKind::Wayland },
        { nullptr, "", SessionKind::X11 },
        { nullptr, nullptr, SessionKind::X11 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(session_kind(c.session_type, c.wayland_display), c.kind)
            << (c.session_type ? c.session_type : "(unset)") << " / "
            << (c.wayland_display ? c.wayland_display : "(unset)");
    }
}

} // namespace
} // namespace quorvel::platform
