/*
 * Writes a hot key in the notation the desktop portal takes as a preferred trigger.
 * shortcut_trigger first has keysym_name translate the key, by rule for letters, digits, keypad
 * digits and function keys and by table for the rest, and then puts the modifiers in front in a
 * fixed order. A key that neither a rule nor the table covers is an error, not a guess.
 */
#include "platform/freedesktop/shortcut_trigger.h"

#include <array>
#include <string_view>

namespace quorvel::platform {

namespace {

struct KeysymName {
    std::string_view key;
    std::string_view keysym;
};

// Our canonical key spellings and their xkb keysym names.
constexpr std::array keysym_names{
    KeysymName{ "BACKQUOTE", "grave" },
    KeysymName{ "BACKSLASH", "backslash" },
    KeysymName{ "BRACKETLEFT", "bracketleft" },
    KeysymName{ "BRACKETRIGHT", "bracketright" },
    KeysymName{ "COMMA", "comma" },
    KeysymName{ "EQUAL", "equal" },
    KeysymName{ "MINUS", "minus" },
    KeysymName{ "PERIOD", "period" },
    KeysymName{ "QUOTE", "apostrophe" },
    KeysymName{ "SEMICOLON", "semicolon" },
    KeysymName{ "SLASH", "slash" },
    KeysymName{ "PLUS", "plus" },
    KeysymName{ "BACKSPACE", "BackSpace" },
    KeysymName{ "ENTER", "Return" },
    KeysymName{ "SPACE", "space" },
    KeysymName{ "TAB", "Tab" },
    KeysymName{ "INSERT", "Insert" },
    KeysymName{ "DELETE", "Delete" },
    KeysymName{ "HOME", "Home" },
    KeysymName{ "END", "End" },
    KeysymName{ "PAGEUP", "Page_Up" },
    KeysymName{ "PAGEDOWN", "Page_Down" },
    KeysymName{ "UP", "Up" },
    KeysymName{ "DOWN", "Down" },
    KeysymName{ "LEFT", "Left" },
    KeysymName{ "RIGHT", "Right" },
    KeysymName{ "ESC", "Escape" },
    KeysymName{ "CAPSLOCK", "Caps_Lock" },
    KeysymName{ "NUMLOCK", "Num_Lock" },
    KeysymName{ "SCROLLLOCK", "Scroll_Lock" },
    KeysymName{ "PRINTSCREEN", "Print" },
    KeysymName{ "PAUSE", "Pause" },
    KeysymName{ "HELP", "Help" },
    KeysymName{ "CONTEXTMENU", "Menu" },
    KeysymName{ "NUMADD", "KP_Add" },
    KeysymName{ "NUMDIVIDE", "KP_Divide" },
    KeysymName{ "NUMSUBSTRACT", "KP_Subtract" },
    KeysymName{ "NUMENTER", "KP_Enter" },
    KeysymName{ "VOLUMEDOWN", "XF86AudioLowerVolume" },
    KeysymName{ "VOLUMEUP", "XF86AudioRaiseVolume" },
    KeysymName{ "VOLUMEMUTE", "XF86AudioMute" },
    KeysymName{ "MEDIAPLAYPAUSE", "XF86AudioPlay" },
    KeysymName{ "MEDIANEXTTRACK", "XF86AudioNext" },
    KeysymName{ "MEDIAPREVIOUSTRACK", "XF86AudioPrev" },
    KeysymName{ "LAUNCHMAIL", "XF86Mail" },
};

// Empty text is not a number, so std::stoi below is not given an empty string.
bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::string> keysym_name(std::string_view key)
{
    // Capitals alone match: "I" gives "i", while a lower-case "a" falls through to the error at
    // the end.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return std::string(key);
    // "NUM0" gives "KP_0". The length check leaves "NUMADD" to the table and "NUM10" to the error.
    if (key.size() == 4 && key.starts_with("NUM") && key[3] >= '0' && key[3] <= '9')
        return "KP_" + std::string(1, key[3]);
    // At most two digits get through, so the conversion cannot overflow. "F24" passes; "F0" and
    // "F25" fail the range check, find no table entry and are refused.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && is_digits(key.substr(1))) {
        auto number = std::stoi(std::string(key.substr(1)));
        if (number >= 1 && number <= 24)
            return std::string(key);
    }
    // The match is exact. The plus key is spelled "plus" here, which leaves "+" to mean nothing
    // but the separator.
    for (auto const& named : keysym_names) {
        if (named.key == key)
            return std::string(named.keysym);
    }
    return Error::from("the key `" + std::string(key) + "` has no name in the desktop's shortcut notation");
}

} // namespace

Result<std::string> shortcut_trigger(HotKey const& key)
{
    // A key without a name ends the function here with keysym_name's error, whatever the modifiers
    // are.
    auto name = TRY(keysym_name(key.key));
    // Bits as the accelerator parser gives them: Shift 1, Control 2, Alt 4, Super 8.
    std::string trigger;
    // Modifiers 3 with the key "I": bit 2 adds "CTRL+", bit 4 is not set, bit 1 adds "SHIFT+", and
    // the result is "CTRL+SHIFT+i". No modifiers give the bare key name, and bits above 8 are
    // ignored.
    if ((key.modifiers & 2) != 0)
        trigger += "CTRL+";
    if ((key.modifiers & 4) != 0)
        trigger += "ALT+";
    if ((key.modifiers & 1) != 0)
        trigger += "SHIFT+";
    if ((key.modifiers & 8) != 0)
        trigger += "LOGO+";
    return trigger + name;
}

} // namespace quorvel::platform
