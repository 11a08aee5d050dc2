/*
 * Turns named key combinations into X key grabs on the root window and runs a handler on each
 * press. Adding a key resolves its name to a key code and modifier mask, grabs it once per state
 * of the lock keys and stores the handler under that pair. A GDK event filter reduces each
 * incoming press to the same pair and looks it up. Adding, removing and filtering must therefore
 * treat the lock bits alike.
 */
#include "platform/gtk/gtk_hot_keys.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <array>
#include <gdk/gdkx.h>
#include <string_view>

namespace quorvel::platform {

namespace {

struct KeyName {
    std::string_view name;
    KeySym keysym;
};

constexpr std::array named_keys{
    KeyName{ "BACKQUOTE", XK_grave },
    KeyName{ "BACKSLASH", XK_backslash },
    KeyName{ "BRACKETLEFT", XK_bracketleft },
    KeyName{ "BRACKETRIGHT", XK_bracketright },
    KeyName{ "COMMA", XK_comma },
    KeyName{ "EQUAL", XK_equal },
    KeyName{ "MINUS", XK_minus },
    KeyName{ "PERIOD", XK_period },
    KeyName{ "QUOTE", XK_apostrophe },
    KeyName{ "SEMICOLON", XK_semicolon },
    KeyName{ "SLASH", XK_slash },
    KeyName{ "BACKSPACE", XK_BackSpace },
    KeyName{ "ENTER", XK_Return },
    KeyName{ "SPACE", XK_space },
    KeyName{ "TAB", XK_Tab },
    KeyName{ "INSERT", XK_Insert },
    KeyName{ "DELETE", XK_Delete },
    KeyName{ "HOME", XK_Home },
    KeyName{ "END", XK_End },
    KeyName{ "PAGEUP", XK_Page_Up },
    KeyName{ "PAGEDOWN", XK_Page_Down },
    KeyName{ "UP", XK_Up },
    KeyName{ "DOWN", XK_Down },
    KeyName{ "LEFT", XK_Left },
    KeyName{ "RIGHT", XK_Right },
    KeyName{ "ESC", XK_Escape },
    KeyName{ "NUMLOCK", XK_Num_Lock },
    KeyName{ "NUMADD", XK_KP_Add },
    KeyName{ "NUMDIVIDE", XK_KP_Divide },
    KeyName{ "NUMSUBSTRACT", XK_KP_Subtract },
    KeyName{ "NUMENTER", XK_KP_Enter },
    KeyName{ "VOLUMEDOWN", XF86XK_AudioLowerVolume },
    KeyName{ "VOLUMEUP", XF86XK_AudioRaiseVolume },
};

// Letters, digits, keypad digits and function keys are computed, the rest looked up in the table.
// Names are case-sensitive, and an unknown one gives NoSymbol.
KeySym keysym_for(std::string_view key)
{
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return XK_0 + (key[0] - '0');
    // "NUM7" becomes XK_KP_0 + 7; the length check leaves longer names such as "NUMADD" to the
    // table.
    if (key.size() == 4 && key.starts_with("NUM") && key[3] >= '0' && key[3] <= '9')
        return XK_KP_0 + (key[3] - '0');
    if (key.size() >= 2 && key[0] == 'F' && key.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
        int number = 0;
        for (char c : key.substr(1))
            number = number * 10 + (c - '0');
        // "F12" gives XK_F1 + 11, as these keysyms are consecutive. "F0" and "F21" drop through to
        // the table and end as NoSymbol.
        if (number >= 1 && number <= 20)
            return XK_F1 + (number - 1);
    }
    for (auto const& named : named_keys) {
        if (named.name == key)
            return named.keysym;
    }
    return NoSymbol;
}

// Shift, Control, Alt, Super in the accelerator's bit order.
unsigned x_modifiers(std::uint8_t modifiers)
{
    unsigned mask = 0;
    if ((modifiers & 1) != 0)
        mask |= ShiftMask;
    if ((modifiers & 2) != 0)
        mask |= ControlMask;
    if ((modifiers & 4) != 0)
        mask |= Mod1Mask;
    if ((modifiers & 8) != 0)
        mask |= Mod4Mask;
    return mask;
}

// Num Lock has no fixed modifier bit in X, so the server's map is searched for its key code. The
// result is 0 if no modifier carries it.
unsigned find_num_lock_mask(Display* display)
{
    unsigned mask = 0;
    auto num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr)
        return 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The map is a flat array with max_keypermod slots per modifier: with 4 slots,
            // modifier 4 starts at index 16 and yields the mask 1 << 4. Unused slots hold 0, hence
            // the test that num_lock is not 0.
            if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock)
                mask = 1U << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Null without a display or on one that is not X11, such as Wayland; the Xlib calls here must not
// be reached then.
Display* x_display()
{
    auto* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

} // namespace

GtkHotKeys::GtkHotKeys()
{
    if (auto* display = x_display())
        m_num_lock_mask = find_num_lock_mask(display);
}

// The filter was registered with this object as its data, so it must not outlive it.
GtkHotKeys::~GtkHotKeys()
{
    if (m_filter_installed)
        gdk_window_remove_filter(nullptr, filter, this);
}

Result<void> GtkHotKeys::add(HotKey const& key, std::function<void()> on_press)
{
    auto* display = x_display();
    if (display == nullptr)
        return Error::from("global shortcuts need an X11 display");
    auto keysym = keysym_for(key.key);
    auto keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    // Unknown names and keys the keyboard lacks both end up as 0, which is not a valid X key code.
    if (keycode == 0)
        return Error::from("the key `" + key.key + "` has no key code on this keyboard");
    auto modifiers = x_modifiers(key.modifiers);
    if (m_grabs.contains({ keycode, modifiers }))
        return Error::from("the key combination is already registered");

    // The grab must hold whatever the lock keys are doing.
    std::array<unsigned, 4> const lock_variants{ 0U, static_cast<unsigned>(LockMask), m_num_lock_mask,
        LockMask | m_num_lock_mask };
    auto root = DefaultRootWindow(display);
    auto* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    // X compares a grab's modifiers exactly. For Ctrl (4) with Num Lock on 16, the four masks are
    // 4, 6, 20 and 22.
    for (auto variant : lock_variants)
        XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey returns no result; the round trip brings a refusal back while the trap is still in
    // place.
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
        // Another program holds the combination (BadAccess): take back what we got.
        gdk_x11_display_error_trap_push(gdk_display);
        // Some variants may have been granted before another failed; ungrabbing one we do not hold
        // has no effect.
        for (auto variant : lock_variants)
            XUngrabKey(display, keycode, modifiers | variant, root);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return Error::from("the key combination is already taken by another program");
    }

    if (!m_filter_installed) {
        // A null window makes the filter see all X events, including those for the root window.
        // One filter serves every key.
        gdk_window_add_filter(nullptr, filter, this);
        m_filter_installed = true;
    }
    // Stored last, so a failed grab leaves no entry.
    m_grabs[{ keycode, modifiers }] = std::move(on_press);
    return {};
}

Result<void> GtkHotKeys::remove(HotKey const& key)
{
    auto* display = x_display();
    if (display == nullptr)
        return Error::from("global shortcuts need an X11 display");
    auto keysym = keysym_for(key.key);
    auto keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    auto modifiers = x_modifiers(key.modifiers);
    // A key that was not added is no error; neither is one without a key code, since add never
    // stores code 0.
    if (m_grabs.erase({ keycode, modifiers }) == 0)
        return {};
    auto root = DefaultRootWindow(display);
    auto* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (auto variant : { 0U, static_cast<unsigned>(LockMask), m_num_lock_mask, LockMask | m_num_lock_mask })
        XUngrabKey(display, keycode, modifiers | variant, root);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return {};
}

GdkFilterReturn GtkHotKeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    auto* event = static_cast<XEvent*>(xevent);
    // Presses only: releases are not reported.
    if (event->type != KeyPress)
        return GDK_FILTER_CONTINUE;
    auto* hot_keys = static_cast<GtkHotKeys*>(self);
    // Drops the lock bits and pointer buttons so the state matches the stored mask: Ctrl with both
    // locks on, 22, becomes 4.
    unsigned modifiers
        = event->xkey.state & ~(LockMask | hot_keys->m_num_lock_mask) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    auto found = hot_keys->m_grabs.find({ event->xkey.keycode, modifiers });
    if (found == hot_keys->m_grabs.end())
        return GDK_FILTER_CONTINUE;
    // Copy: the handler may unregister this very key.
    auto handler = found->second;
    handler();
    // Our own key goes no further into GDK; everything else is passed on.
    return GDK_FILTER_REMOVE;
}

} // namespace quorvel::platform
