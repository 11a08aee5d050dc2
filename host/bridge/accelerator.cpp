/*
 * Turns shortcut text into modifier bits and one canonical key name, and decides whether such a
 * shortcut may be global. The text is cut at each "+", and every token is trimmed and put in upper
 * case before it is looked up, so the tables hold upper-case spellings only. A token is tried as a
 * modifier first and as a key second; once a key is found, nothing may follow it. The global check
 * works on the parsed result and reads its canonical key name, so parsing comes first.
 */
#include "bridge/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace quorvel::bridge {

namespace {

// Maps one accepted spelling to the name stored in Accelerator::key. Several tokens may share a
// canonical name, which makes "Esc" and "Escape" compare equal once parsed.
struct Alias {
    std::string_view token;
    std::string_view canonical;
};

using namespace std::string_view_literals;

// Registrable key names, with their synonyms and single-character spellings.
constexpr std::array registrable_aliases{
    Alias{ "`"sv, "BACKQUOTE"sv },
    Alias{ "["sv, "BRACKETLEFT"sv },
    Alias{ "]"sv, "BRACKETRIGHT"sv },
    Alias{ ","sv, "COMMA"sv },
    Alias{ "="sv, "EQUAL"sv },
    Alias{ "-"sv, "MINUS"sv },
    Alias{ "."sv, "PERIOD"sv },
    Alias{ "'"sv, "QUOTE"sv },
    Alias{ ";"sv, "SEMICOLON"sv },
    Alias{ "/"sv, "SLASH"sv },
    Alias{ "BACKQUOTE"sv, "BACKQUOTE"sv },
    Alias{ "BACKSLASH"sv, "BACKSLASH"sv },
    Alias{ "BRACKETLEFT"sv, "BRACKETLEFT"sv },
    Alias{ "BRACKETRIGHT"sv, "BRACKETRIGHT"sv },
    Alias{ "COMMA"sv, "COMMA"sv },
    Alias{ "PERIOD"sv, "PERIOD"sv },
    Alias{ "QUOTE"sv, "QUOTE"sv },
    Alias{ "SEMICOLON"sv, "SEMICOLON"sv },
    Alias{ "SLASH"sv, "SLASH"sv },
    Alias{ "BACKSPACE"sv, "BACKSPACE"sv },
    Alias{ "ENTER"sv, "ENTER"sv },
    Alias{ "SPACE"sv, "SPACE"sv },
    Alias{ "TAB"sv, "TAB"sv },
    Alias{ "INSERT"sv, "INSERT"sv },
    Alias{ "DELETE"sv, "DELETE"sv },
    Alias{ "HOME"sv, "HOME"sv },
    Alias{ "END"sv, "END"sv },
    Alias{ "PAGEUP"sv, "PAGEUP"sv },
    Alias{ "PAGEDOWN"sv, "PAGEDOWN"sv },
    Alias{ "UP"sv, "UP"sv },
    Alias{ "ARROWUP"sv, "UP"sv },
    Alias{ "DOWN"sv, "DOWN"sv },
    Alias{ "ARROWDOWN"sv, "DOWN"sv },
    Alias{ "LEFT"sv, "LEFT"sv },
    Alias{ "ARROWLEFT"sv, "LEFT"sv },
    Alias{ "RIGHT"sv, "RIGHT"sv },
    Alias{ "ARROWRIGHT"sv, "RIGHT"sv },
    Alias{ "ESC"sv, "ESC"sv },
    Alias{ "ESCAPE"sv, "ESC"sv },
    Alias{ "NUMLOCK"sv, "NUMLOCK"sv },
    Alias{ "NUMADD"sv, "NUMADD"sv },
    Alias{ "NUMPADADD"sv, "NUMADD"sv },
    Alias{ "NUMDIVIDE"sv, "NUMDIVIDE"sv },
    Alias{ "NUMPADDIVIDE"sv, "NUMDIVIDE"sv },
    Alias{ "NUMSUBSTRACT"sv, "NUMSUBSTRACT"sv },
    Alias{ "NUMPADSUBSTRACT"sv, "NUMSUBSTRACT"sv },
    Alias{ "NUMENTER"sv, "NUMENTER"sv },
    Alias{ "NUMPADENTER"sv, "NUMENTER"sv },
    Alias{ "VOLUMEDOWN"sv, "VOLUMEDOWN"sv },
    Alias{ "VOLUMEUP"sv, "VOLUMEUP"sv },
};

// Names that parse but have no key code to register.
constexpr std::array unregistrable_aliases{
    Alias{ "\\"sv, "BACKSLASHCHAR"sv },
    Alias{ "PLUS"sv, "PLUS"sv },
    Alias{ "CAPSLOCK"sv, "CAPSLOCK"sv },
    Alias{ "CONTEXTMENU"sv, "CONTEXTMENU"sv },
    Alias{ "CONVERT"sv, "CONVERT"sv },
    Alias{ "HELP"sv, "HELP"sv },
    Alias{ "FN"sv, "FN"sv },
    Alias{ "FNLOCK"sv, "FNLOCK"sv },
    Alias{ "PRINTSCREEN"sv, "PRINTSCREEN"sv },
    Alias{ "SCROLLLOCK"sv, "SCROLLLOCK"sv },
    Alias{ "PAUSE"sv, "PAUSE"sv },
    Alias{ "SUSPEND"sv, "SUSPEND"sv },
    Alias{ "NUMBACKSPACE"sv, "NUMBACKSPACE"sv },
    Alias{ "NUMPADBACKSPACE"sv, "NUMBACKSPACE"sv },
    Alias{ "NUMCLEAR"sv, "NUMCLEAR"sv },
    Alias{ "NUMPADCLEAR"sv, "NUMCLEAR"sv },
    Alias{ "NUMCOMMA"sv, "NUMCOMMA"sv },
    Alias{ "NUMPADCOMMA"sv, "NUMCOMMA"sv },
    Alias{ "VOLUMEMUTE"sv, "VOLUMEMUTE"sv },
    Alias{ "LAUNCHMAIL"sv, "LAUNCHMAIL"sv },
    Alias{ "MEDIAPLAYPAUSE"sv, "MEDIAPLAYPAUSE"sv },
    Alias{ "MEDIANEXTTRACK"sv, "MEDIANEXTTRACK"sv },
    Alias{ "MEDIAPREVIOUSTRACK"sv, "MEDIAPREVIOUSTRACK"sv },
};

// Several names may carry the same bit: the "OrControl" and "OrCtrl" spellings all give
// ModifierControl, while "Command" and "Cmd" alone give ModifierSuper.
struct ModifierName {
    std::string_view token;
    std::uint8_t bit;
};

constexpr std::array modifier_names{
    ModifierName{ "SHIFT"sv, ModifierShift },
    ModifierName{ "CONTROL"sv, ModifierControl },
    ModifierName{ "CTRL"sv, ModifierControl },
    ModifierName{ "OPTION"sv, ModifierAlt },
    ModifierName{ "ALT"sv, ModifierAlt },
    ModifierName{ "COMMAND"sv, ModifierSuper },
    ModifierName{ "CMD"sv, ModifierSuper },
    ModifierName{ "SUPER"sv, ModifierSuper },
    ModifierName{ "COMMANDORCONTROL"sv, ModifierControl },
    ModifierName{ "COMMANDORCTRL"sv, ModifierControl },
    ModifierName{ "CMDORCTRL"sv, ModifierControl },
    ModifierName{ "CMDORCONTROL"sv, ModifierControl },
};

// Returns a view into the caller's text, so it is valid only as long as that text. Input of
// nothing but whitespace comes out empty, which parse_accelerator refuses.
std::string_view trim(std::string_view text)
{
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 0x7F can
    // be.
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// "F1".."F20" register; "F21".."F35" parse only. Returns the number, or nothing.
std::optional<int> function_key(std::string_view token)
{
    if (token.size() < 2 || token.size() > 3 || token[0] != 'F')
        return std::nullopt;
    int number = 0;
    for (char c : token.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    // A leading zero is refused so that each key has one spelling: "F5" passes, "F05" and "F0" do
    // not. With two digits at most, number cannot exceed 99, so it never overflows.
    if (token[1] == '0' || number < 1 || number > 35)
        return std::nullopt;
    return number;
}

// Gives "NUMPAD5" and "NUM5" the same name, "NUM5". The exact length test admits one digit only,
// so "NUM12" matches neither prefix.
std::optional<std::string> numpad_digit(std::string_view token)
{
    for (std::string_view prefix : { "NUMPAD"sv, "NUM"sv }) {
        if (token.size() == prefix.size() + 1 && token.starts_with(prefix) && token.back() >= '0'
            && token.back() <= '9')
            return "NUM" + std::string(1, token.back());
    }
    return std::nullopt;
}

// Expects a token already trimmed and in upper case. Only key and registrable are filled in;
// modifiers stays 0, and the caller copies the two fields into its own result. Nothing is returned
// for an unknown name.
std::optional<Accelerator> parse_key(std::string const& token)
{
    Accelerator key;
    // A single letter or digit is its own canonical name. This also settles "F" as a letter before
    // function_key could see it.
    if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0])) != 0) {
        key.key = token;
        key.registrable = true;
        return key;
    }
    for (auto const& alias : registrable_aliases) {
        if (alias.token == token) {
            key.key = std::string(alias.canonical);
            key.registrable = true;
            return key;
        }
    }
    for (auto const& alias : unregistrable_aliases) {
        if (alias.token == token) {
            key.key = std::string(alias.canonical);
            // registrable keeps its default of false: the name is known, but the key cannot be
            // registered.
            return key;
        }
    }
    if (auto number = function_key(token)) {
        key.key = token;
        // "F20" gives 20 and is registrable; "F21" still parses, but is not.
        key.registrable = *number <= 20;
        return key;
    }
    if (auto digit = numpad_digit(token)) {
        key.key = *digit;
        key.registrable = true;
        return key;
    }
    return std::nullopt;
}

} // namespace

// Walks the tokens from left to right and stops at the first fault, with an error that quotes the
// whole text. "Shift+Ctrl" has no key and still succeeds, with an empty key and registrable false.
Result<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator accelerator;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('+', start);
        // When the last "+" ends the text, start equals text.size(); substr allows that and gives
        // an empty token, so "Shift+" is refused below.
        auto raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto token = upper(trim(raw));
        if (token.empty())
            return Error::from("invalid shortcut `" + std::string(text) + "`: empty token");
        // Tested before the modifier lookup, so a modifier after the key fails as well: "I+Shift"
        // is refused just like "Shift+I+J".
        if (have_key)
            return Error::from(
                "invalid shortcut `" + std::string(text) + "`: `" + std::string(trim(raw)) + "` after the key");

        auto modifier = std::find_if(
            modifier_names.begin(), modifier_names.end(), [&](auto const& name) { return name.token == token; });
        if (modifier != modifier_names.end()) {
            // Combining with OR makes order and repetition harmless: "Ctrl+Control+I" sets the one
            // Control bit, as "Ctrl+I" does.
            accelerator.modifiers |= modifier->bit;
        } else if (auto key = parse_key(token)) {
            accelerator.key = key->key;
            accelerator.registrable = key->registrable;
            have_key = true;
        } else {
            // Quotes the trimmed raw token rather than the upper-case one, so the message shows
            // the user's own spelling.
            return Error::from(
                "invalid shortcut `" + std::string(text) + "`: unknown token `" + std::string(trim(raw)) + "`");
        }

        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return accelerator;
}

// Reads only the modifiers and the key name; registrable is a separate answer that this check does
// not consult.
Result<void> check_global_shortcut(Accelerator const& accelerator)
{
    constexpr std::uint8_t holding = ModifierControl | ModifierAlt | ModifierSuper;
    // One of the three bits is enough. Shift+Up has modifiers 1, and 1 & 14 is 0, so it fails;
    // Ctrl+Shift+Up has 3, and 3 & 14 is 2, so it passes. Shift+F12 passes through its key name
    // instead.
    if ((accelerator.modifiers & holding) != 0 || function_key(accelerator.key))
        return {};
    // Past the test above, modifiers that are not 0 can only be Shift, which is why the second
    // message names it.
    return Error::from(accelerator.modifiers == 0 ? "a global shortcut needs Control, Alt or Super with its key"
                                                  : "a global shortcut needs Control, Alt or Super, not only Shift");
}

} // namespace quorvel::bridge
