#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::bridge {

// Modifier bits of a parsed shortcut. On Linux "Command" means the Super key, and
// "CommandOrControl" means Control, as desktop shortcuts there expect.
enum Modifier : std::uint8_t {
    ModifierShift = 1,
    ModifierControl = 2,
    ModifierAlt = 4,
    ModifierSuper = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;
    // The key in one canonical spelling ("I", "7", "BACKQUOTE", "F5", "NUM0", "UP"); empty
    // when the text names modifiers only.
    std::string key;
    // False for keys that parse but have no physical key code, and for modifiers only.
    bool registrable = false;

    bool operator==(Accelerator const&) const = default;
};

// Parses shortcut text such as "Shift+CommandOrControl+I": "+"-separated tokens, each
// trimmed and compared without regard to case, modifiers first and exactly one key last.
Result<Accelerator> parse_accelerator(std::string_view text);

// Whether a parsed shortcut may be taken from every other program. It must hold Control, Alt or
// Super; only a function key (F1 to F20) may go without. Shift alone does not count: with Shift
// a key still types or selects text in the program in front, and a global grab would swallow
// that typing.
Result<void> check_global_shortcut(Accelerator const& accelerator);

} // namespace quorvel::bridge
