// quorvel-osascript: runs the one script the app needs, the copy keystroke. On X11 it
// presses Control+C in the focused window through XTest; on a Wayland display it takes the
// best way the compositor allows. Any other script is answered the way a script runner
// answers a script it cannot run.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <string_view>
#include <vector>

#include "platform/gtk/xtest_keys.h"
#include "platform/wayland/primary_selection_copy.h"
#include "platform/wayland/wayland_copy.h"

namespace {

constexpr std::array<std::string_view, 6> copy_script{ "-e", "tell application \"System Events\"", "-e",
    "    keystroke \"c\" using {command down}", "-e", "end tell" };

int copy()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        (void)std::fputs("quorvel-osascript: cannot open the display\n", stderr);
        return 1;
    }
    if (!quorvel::platform::xtest::can_send_keys(display)) {
        (void)std::fputs("quorvel-osascript: the display has no XTest extension\n", stderr);
        XCloseDisplay(display);
        return 1;
    }

    // The shortcut that started us may still be held: a synthetic Control+C sent while its
    // grab is active would come back to the app instead of the window in front. Modifiers
    // still down go, or the target would see Shift+Control+C.
    auto modifiers = quorvel::platform::xtest::modifier_keycodes(display);
    quorvel::platform::xtest::wait_for_keys_released(display, modifiers, std::chrono::seconds(2));
    quorvel::platform::xtest::release_modifiers(display, modifiers);

    auto control = XKeysymToKeycode(display, XK_Control_L);
    auto letter = XKeysymToKeycode(display, XK_c);
    quorvel::platform::xtest::press_chord(display, { control }, letter);
    XCloseDisplay(display);
    return 0;
}

int copy_on_wayland()
{
    auto data_directory = std::filesystem::path(g_get_user_data_dir()) / QUORVEL_BUNDLE_ID;
    auto copied = quorvel::platform::wayland::copy_selection(data_directory);
    if (copied.is_error()) {
        (void)std::fprintf(stderr, "quorvel-osascript: %s\n", copied.error().message.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto served = quorvel::platform::wayland::serve_primary_selection_if_asked(argc, argv))
        return *served;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == copy_script.size() && std::equal(args.begin(), args.end(), copy_script.begin()))
        return std::getenv("WAYLAND_DISPLAY") != nullptr ? copy_on_wayland() : copy();
    (void)std::fputs("quorvel-osascript: 0:0: execution error: only the copy script can run here (-2741)\n", stderr);
    return 1;
}
