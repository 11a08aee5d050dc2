/*
 * Sends Ctrl+letter or Ctrl+Shift+letter to the focused window through a virtual keyboard.
 * `type_with_control` first asks the seat for its keymap text, has xkbcommon compile it, and
 * searches it for the keys and modifier bits it needs. It then creates the virtual keyboard, gives
 * it that same text as its keymap, and sends the modifiers, presses and releases. The order
 * matters: nothing is typed until the keymap is known to hold each needed key. Roundtrips deliver
 * the seat's answers and show whether the compositor accepted the requests.
 */
#include "platform/wayland/virtual_keyboard_copy.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

namespace {

// Filled by the seat and keyboard callbacks during the roundtrips; `text` stays empty until a
// usable keymap has come.
struct SeatKeymap {
    bool has_keyboard = false;
    std::optional<std::string> text;
};

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities)
{
    static_cast<SeatKeymap*>(data)->has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    // The descriptor that comes with the event is ours to close, and this does so on each return
    // below.
    UniqueFd owned(fd);
    // A seat may also announce that it has no keymap; `text` is then left unset and the caller
    // decides what stands in.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0)
        return;
    // `strnlen` keeps the read below within the mapping even if the text has no NUL. A failed
    // mapping leaves `text` unset, like a seat without a keymap.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return;
    // The text ends with a NUL that is counted in `size`.
    static_cast<SeatKeymap*>(data)->text
        = std::string(static_cast<char const*>(mapped), strnlen(static_cast<char const*>(mapped), size));
    // The string holds its own copy by now.
    munmap(mapped, size);
}

// libwayland aborts when an event arrives for which the listener has no function, so the keyboard
// events of no interest here get empty ones.
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { }
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) { }
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { }
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) { }

struct XkbContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// Carries the search through the C callback's `void*`. `found` also serves as the flag that the
// search is over.
struct KeyFinder {
    xkb_keysym_t wanted = 0;
    xkb_keycode_t found = XKB_KEYCODE_INVALID;
};

// The first key that gives `keysym` without any modifier in the first layout.
xkb_keycode_t key_for(xkb_keymap* keymap, xkb_keysym_t keysym)
{
    KeyFinder finder{ keysym };
    xkb_keymap_key_for_each(
        keymap,
        [](xkb_keymap* map, xkb_keycode_t key, void* data) {
            auto* finder = static_cast<KeyFinder*>(data);
            // xkbcommon offers no way to stop the walk early, so the keys after the first match
            // are passed over here.
            if (finder->found != XKB_KEYCODE_INVALID)
                return;
            xkb_keysym_t const* symbols = nullptr;
            // Layout 0, level 0 is what the key gives unshifted: the C key is found for "c" but
            // not for "C". A key without symbols there has a count of 0.
            int count = xkb_keymap_key_get_syms_by_level(map, key, 0, 0, &symbols);
            for (int i = 0; i < count; ++i) {
                if (symbols[i] == finder->wanted)
                    finder->found = key;
            }
        },
        &finder);
    return finder.found;
}

// Cut to the protocol's 32 bits, so it wraps after about 49.7 days. Only the differences between
// events matter, not where the clock starts.
std::uint32_t milliseconds_now()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Puts the text in an anonymous memory file, as the keymap request passes a descriptor. The
// closing NUL is written too, and the caller counts it in the size.
Result<UniqueFd> keymap_file(std::string const& text)
{
    UniqueFd fd(memfd_create("quorvel-keymap", MFD_CLOEXEC));
    if (!fd)
        return Error::from(std::string("cannot make the keymap file: ") + std::strerror(errno));
    TRY(write_all(fd.get(), text + '\0', 1000));
    return fd;
}

// What the seat says its keyboard's keymap is; nothing while no keyboard of the seat has been
// used since the last one went away.
Result<std::optional<std::string>> read_seat_keymap(Connection& connection, wl_seat* seat)
{
    SeatKeymap seat_keymap;
    static wl_seat_listener const seat_listener{ on_capabilities, nullptr };
    wl_seat_add_listener(seat, &seat_listener, &seat_keymap);
    // Brings the capabilities event; `has_keyboard` means nothing before it.
    TRY(connection.roundtrip());
    // Asking a seat that never had a keyboard for one is a protocol error and would end the
    // connection, so this check comes first.
    if (!seat_keymap.has_keyboard)
        return Error::from("the seat has no keyboard, so no window has the keyboard focus");
    auto* keyboard = wl_seat_get_keyboard(seat);
    static wl_keyboard_listener const keyboard_listener{ on_keymap, on_enter, on_leave, on_key, on_modifiers,
        on_repeat_info };
    wl_keyboard_add_listener(keyboard, &keyboard_listener, &seat_keymap);
    // The keymap event follows the creation of the keyboard, so it needs a roundtrip of its own.
    TRY(connection.roundtrip());
    wl_keyboard_destroy(keyboard);
    return seat_keymap.text;
}

// Control (and Shift), then `letter`, typed in the seat's current keymap, or in `known_keymap`
// where the seat names none.
Result<void> type_with_control(
    Connection& connection, xkb_keysym_t letter, bool with_shift, std::optional<std::string> const& known_keymap)
{
    auto* seat = connection.seat();
    if (seat == nullptr)
        return Error::from("the compositor has no seat");
    auto* manager
        = static_cast<zwp_virtual_keyboard_manager_v1*>(connection.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (manager == nullptr)
        return Error::from("the compositor offers no virtual keyboard");

    // GTK 3 matches its shortcuts by the key codes of the first keymap it saw, so Ctrl+C must
    // go out in the keymap the focused window already has: the seat's current one.
    SeatKeymap seat_keymap;
    seat_keymap.text = TRY(read_seat_keymap(connection, seat));
    // The seat's own answer wins; the keymap read earlier is used only where there is none.
    if (!seat_keymap.text)
        seat_keymap.text = known_keymap;
    if (!seat_keymap.text)
        return Error::from("the seat did not say its keymap");

    std::unique_ptr<xkb_context, XkbContextFree> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(xkb_keymap_new_from_string(
        context.get(), seat_keymap.text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return Error::from("the seat's keymap cannot be read");
    // Any of these may be missing from a keymap, for instance the letter where the first layout is
    // Cyrillic. All are checked before a virtual keyboard exists.
    auto control_key = key_for(keymap.get(), XKB_KEY_Control_L);
    auto c_key = key_for(keymap.get(), letter);
    auto control_index = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    if (control_key == XKB_KEYCODE_INVALID || c_key == XKB_KEYCODE_INVALID || control_index == XKB_MOD_INVALID)
        return Error::from("the seat's keymap has no Control key or no key for the letter");
    // Looked up in either case, but missing Shift is an error only where Shift is to be typed.
    auto shift_key = key_for(keymap.get(), XKB_KEY_Shift_L);
    auto shift_index = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    if (with_shift && (shift_key == XKB_KEYCODE_INVALID || shift_index == XKB_MOD_INVALID))
        return Error::from("the seat's keymap has no Shift key");
    // The indices are bit positions. With Shift at 0 and Control at 2, as is usual, Ctrl gives 4
    // and Ctrl+Shift gives 5.
    std::uint32_t const control_mask = (1U << control_index) | (with_shift ? 1U << shift_index : 0U);
    // Wayland key codes are evdev codes, 8 below XKB's.
    auto const control_code = control_key - 8;
    // Without a Shift key this wraps to a meaningless number, which is not used: `with_shift` was
    // refused above in that case. For a normal key, XKB's 50 becomes 42.
    auto const shift_code = shift_key - 8;
    auto const c_code = c_key - 8;

    auto* virtual_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    auto file = TRY(keymap_file(*seat_keymap.text));
    // Must precede the first key, since the protocol makes a key without a keymap an error. The
    // size includes the NUL that `keymap_file` added.
    zwp_virtual_keyboard_v1_keymap(virtual_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
        static_cast<std::uint32_t>(seat_keymap.text->size() + 1));
    // Key presses do not change the modifier state of a virtual keyboard: we say it ourselves,
    // which also keeps the user's still-held Shift out of the keystroke.
    auto time = milliseconds_now();
    // Goes out before the presses, so the letter already arrives with Control in force.
    zwp_virtual_keyboard_v1_modifiers(virtual_keyboard, control_mask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(virtual_keyboard, time, control_code, WL_KEYBOARD_KEY_STATE_PRESSED);
    if (with_shift)
        zwp_virtual_keyboard_v1_key(virtual_keyboard, time, shift_code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(virtual_keyboard, time, c_code, WL_KEYBOARD_KEY_STATE_PRESSED);
    // Released in reverse order, the letter first and Control last, as a hand would do it.
    zwp_virtual_keyboard_v1_key(virtual_keyboard, time + 1, c_code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (with_shift)
        zwp_virtual_keyboard_v1_key(virtual_keyboard, time + 1, shift_code, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_key(virtual_keyboard, time + 1, control_code, WL_KEYBOARD_KEY_STATE_RELEASED);
    // Clears the mask again, or Control would stay in force on this keyboard after its keys are
    // up.
    zwp_virtual_keyboard_v1_modifiers(virtual_keyboard, 0, 0, 0, 0);
    // A compositor that refuses us ends the connection with an error here.
    auto sent = connection.roundtrip();
    // Any failure of the roundtrip is reported as a refusal, whatever its cause.
    if (sent.is_error())
        return Error::from("the compositor refused our virtual keyboard");
    zwp_virtual_keyboard_v1_destroy(virtual_keyboard);
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    // Makes sure the compositor has handled the destruction before the caller goes on, perhaps to
    // close the connection.
    return connection.roundtrip();
}

} // namespace

// Has no keymap to fall back on, so it fails when the seat names none.
Result<void> type_copy_keystroke(Connection& connection)
{
    return type_with_control(connection, XKB_KEY_c, false, std::nullopt);
}

Result<void> type_paste_keystroke(
    Connection& connection, bool with_shift, std::optional<std::string> const& known_keymap)
{
    // Lower-case `v` even with Shift: `key_for` looks at the unshifted level, and Shift is added
    // as a key and a modifier bit.
    return type_with_control(connection, XKB_KEY_v, with_shift, known_keymap);
}

Result<std::optional<std::string>> seat_keymap(Connection& connection)
{
    auto* seat = connection.seat();
    if (seat == nullptr)
        return Error::from("the compositor has no seat");
    return read_seat_keymap(connection, seat);
}

} // namespace quorvel::platform::wayland
