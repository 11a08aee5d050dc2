// quorvel-osascript: runs the one script the app needs, the copy keystroke. On X11 it
// presses Control+C in the focused window through XTest; on a Wayland display it takes the
// best way the compositor allows. Any other script is answered the way a script runner
// answers a script it cannot run.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <glib.h>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/wayland/primary_selection_copy.h"
#include "platform/wayland/wayland_copy.h"

namespace {

constexpr std::array<std::string_view, 6> copy_script{ "-e", "tell application \"System Events\"", "-e",
    "    keystroke \"c\" using {command down}", "-e", "end tell" };

bool key_is_down(std::array<char, 32> const& keys, unsigned keycode)
{
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

std::vector<KeyCode> modifier_keycodes(Display* display)
{
    std::vector<KeyCode> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr)
        return codes;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] != 0)
            codes.push_back(map->modifiermap[i]);
    }
    XFreeModifiermap(map);
    return codes;
}

// The shortcut that started us may still be held: a synthetic Control+C sent while its
// grab is active would come back to the app instead of the window in front.
void wait_for_non_modifiers_released(Display* display, std::vector<KeyCode> const& modifiers)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::array<char, 32> keys{};
        XQueryKeymap(display, keys.data());
        bool held = false;
        for (unsigned code = 8; code < 256 && !held; ++code) {
            bool is_modifier = false;
            for (auto modifier : modifiers)
                is_modifier = is_modifier || modifier == code;
            held = !is_modifier && key_is_down(keys, code);
        }
        if (!held)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int copy()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        (void)std::fputs("quorvel-osascript: cannot open the display\n", stderr);
        return 1;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        (void)std::fputs("quorvel-osascript: the display has no XTest extension\n", stderr);
        XCloseDisplay(display);
        return 1;
    }

    auto modifiers = modifier_keycodes(display);
    wait_for_non_modifiers_released(display, modifiers);

    // Release modifiers that are still down, or the target would see Shift+Control+C.
    std::array<char, 32> keys{};
    XQueryKeymap(display, keys.data());
    for (auto code : modifiers) {
        if (key_is_down(keys, code))
            XTestFakeKeyEvent(display, code, False, CurrentTime);
    }

    auto control = XKeysymToKeycode(display, XK_Control_L);
    auto letter = XKeysymToKeycode(display, XK_c);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, letter, True, CurrentTime);
    XTestFakeKeyEvent(display, letter, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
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
