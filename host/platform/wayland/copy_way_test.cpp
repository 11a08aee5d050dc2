#include "platform/wayland/copy_way.h"

#include <gtest/gtest.h>

namespace quorvel::platform::wayland {
namespace {

struct WayCase {
    char const* desktop;
    std::vector<Global> globals;
    bool portal_has_keyboard;
    std::vector<CopyWay> ways;
    bool data_control;
};

Global const seat{ "wl_seat", 7 };
Global const virtual_keyboard{ "zwp_virtual_keyboard_manager_v1", 1 };
Global const data_control_v1{ "zwlr_data_control_manager_v1", 1 };
Global const data_control_v2{ "zwlr_data_control_manager_v1", 2 };
Global const compositor{ "wl_compositor", 5 };

class CopyWayTest : public testing::TestWithParam<WayCase> { };

TEST_P(CopyWayTest, TriesTheKeystrokeWaysFirstAndThePrimarySelectionLast)
{
    auto const& row = GetParam();
    EXPECT_EQ(copy_ways(row.globals, row.portal_has_keyboard), row.ways);
    EXPECT_EQ(has_data_control(row.globals), row.data_control);
}

using enum CopyWay;

INSTANTIATE_TEST_SUITE_P(Desktops, CopyWayTest,
    testing::Values(
        // sway and other wlroots compositors.
        WayCase{ "wlroots", { compositor, seat, virtual_keyboard, data_control_v2 }, false,
            { VirtualKeyboard, PrimarySelection }, true },
        // KDE announces both keyboards; ours may be refused, the portal comes next.
        WayCase{ "kde", { compositor, seat, virtual_keyboard, data_control_v2 }, true,
            { VirtualKeyboard, RemoteDesktop, PrimarySelection }, true },
        // GNOME: neither protocol, only the portal.
        WayCase{ "gnome", { compositor, seat }, true, { RemoteDesktop }, false },
        WayCase{ "gnome-without-portal", { compositor, seat }, false, {}, false },
        // The first version of data control has no primary selection.
        WayCase{ "old-data-control", { compositor, seat, data_control_v1 }, false, {}, true },
        // Without a seat there is no keyboard focus and no selection to take.
        WayCase{ "no-seat", { compositor, virtual_keyboard, data_control_v2 }, true, { RemoteDesktop }, false }),
    [](auto const& info) {
        std::string name = info.param.desktop;
        for (auto& character : name) {
            if (character == '-')
                character = '_';
        }
        return name;
    });

} // namespace
} // namespace quorvel::platform::wayland
