#include "platform/wayland/copy_way.h"

#include <algorithm>

namespace quorvel::platform::wayland {

namespace {

constexpr char const* virtual_keyboard_manager = "zwp_virtual_keyboard_manager_v1";
constexpr char const* data_control_manager = "zwlr_data_control_manager_v1";
// The primary selection arrived in the second version of data control.
constexpr std::uint32_t data_control_primary_version = 2;

std::uint32_t version_of(std::span<Global const> globals, std::string_view interface)
{
    std::uint32_t version = 0;
    for (auto const& global : globals) {
        if (global.interface == interface)
            version = std::max(version, global.version);
    }
    return version;
}

} // namespace

std::vector<CopyWay> copy_ways(std::span<Global const> globals, bool portal_has_keyboard)
{
    // A keystroke keeps what the program itself copies (rich text, its own idea of the
    // selection); the primary selection is the last resort.
    std::vector<CopyWay> ways;
    if (version_of(globals, virtual_keyboard_manager) >= 1 && version_of(globals, "wl_seat") >= 1)
        ways.push_back(CopyWay::VirtualKeyboard);
    if (portal_has_keyboard)
        ways.push_back(CopyWay::RemoteDesktop);
    if (version_of(globals, data_control_manager) >= data_control_primary_version
        && version_of(globals, "wl_seat") >= 1)
        ways.push_back(CopyWay::PrimarySelection);
    return ways;
}

bool has_data_control(std::span<Global const> globals)
{
    return version_of(globals, data_control_manager) >= 1 && version_of(globals, "wl_seat") >= 1;
}

char const* describe(CopyWay way)
{
    switch (way) {
    case CopyWay::VirtualKeyboard:
        return "virtual keyboard";
    case CopyWay::RemoteDesktop:
        return "remote desktop portal";
    case CopyWay::PrimarySelection:
        return "primary selection";
    }
    return "unknown";
}

} // namespace quorvel::platform::wayland
