#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Which ways a Wayland session gives us to take the selection of the program in front.
namespace quorvel::platform::wayland {

// One global the compositor announced: its interface name and version.
struct Global {
    std::string interface;
    std::uint32_t version = 0;
};

enum class CopyWay {
    // Ctrl+C typed on a keyboard of our own (wlroots compositors, KDE).
    VirtualKeyboard,
    // Ctrl+C through the desktop portal's remote-control session (GNOME, KDE; asks once).
    RemoteDesktop,
    // No keystroke at all: the primary selection (the selected text) is put on the clipboard.
    PrimarySelection,
};

// The ways to try, best first; empty when none can work. A later way is tried when an earlier
// one fails (a compositor may announce the keyboard and then refuse it to us).
std::vector<CopyWay> copy_ways(std::span<Global const> globals, bool portal_has_keyboard);

// Whether the clipboard can be read and written without one of our windows having the focus.
bool has_data_control(std::span<Global const> globals);

char const* describe(CopyWay way);

} // namespace quorvel::platform::wayland
