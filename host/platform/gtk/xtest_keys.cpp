/*
 * Types key chords through the XTest extension and reads the keyboard's state to find the right
 * moment for it. Callers first check can_send_keys, then pass the list from modifier_keycodes to
 * wait_for_keys_released and release_modifiers, and end with press_chord. The wait sleeps on the
 * calling thread, so it does not belong on one that runs an event loop.
 */
#include "platform/gtk/xtest_keys.h"

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <array>
#include <thread>

namespace quorvel::platform::xtest {

namespace {

using Keymap = std::array<char, 32>;

// One bit per key, lowest bit first: keycode 37 is bit 5 of byte 4.
bool key_is_down(Keymap const& keys, unsigned keycode)
{
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

} // namespace

bool can_send_keys(Display* display)
{
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

std::vector<KeyCode> modifier_keycodes(Display* display)
{
    std::vector<KeyCode> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr)
        return codes;
    // The map has max_keypermod slots for each of the eight modifiers, with 0 in the unused ones.
    // A key bound to two modifiers is listed twice.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] != 0)
            codes.push_back(map->modifiermap[i]);
    }
    XFreeModifiermap(map);
    return codes;
}

void wait_for_keys_released(Display* display, std::vector<KeyCode> const& modifiers, std::chrono::milliseconds limit)
{
    auto is_modifier
        = [&](unsigned code) { return std::find(modifiers.begin(), modifiers.end(), code) != modifiers.end(); };
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Keymap keys{};
        XQueryKeymap(display, keys.data());
        bool held = false;
        // X keycodes run from 8 to 255. Modifiers are passed over here, since release_modifiers
        // lifts them afterwards.
        for (unsigned code = 8; code < 256 && !held; ++code)
            held = !is_modifier(code) && key_is_down(keys, code);
        // The caller is not told whether the keys came up or the time ran out.
        if (!held || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void release_modifiers(Display* display, std::vector<KeyCode> const& modifiers)
{
    Keymap keys{};
    XQueryKeymap(display, keys.data());
    for (auto code : modifiers) {
        // Keys that are already up get no event, so the focused window sees no stray releases.
        if (key_is_down(keys, code))
            XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
}

void press_chord(Display* display, std::vector<KeyCode> const& held, KeyCode key)
{
    for (auto code : held)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    // Let go in reverse, as a hand would: Control, Shift, V down, then V, Shift, Control up.
    for (auto code = held.rbegin(); code != held.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    // The events are only buffered until now; this sends them and waits until the server has
    // handled them.
    XSync(display, False);
}

} // namespace quorvel::platform::xtest
