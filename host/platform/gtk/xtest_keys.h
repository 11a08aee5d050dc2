#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <vector>

namespace quorvel::platform::xtest {

// True when the display lets us send keys (XTest).
bool can_send_keys(Display* display);
// The keycodes of every modifier key, as the keyboard maps them now.
std::vector<KeyCode> modifier_keycodes(Display* display);
// Waits, at most `limit`, until no key but modifiers is down: a key still held from the
// shortcut that brought us here would repeat into, or be grabbed from, the other program.
void wait_for_keys_released(Display* display, std::vector<KeyCode> const& modifiers, std::chrono::milliseconds limit);
// Lets go of the modifiers still down, so the user's Shift does not turn our chord into another.
void release_modifiers(Display* display, std::vector<KeyCode> const& modifiers);
// Presses `held` in order, taps `key`, lets go of `held` in reverse and flushes.
void press_chord(Display* display, std::vector<KeyCode> const& held, KeyCode key);

} // namespace quorvel::platform::xtest
