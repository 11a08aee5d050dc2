/*
 * Checks shortcut_trigger with two tables: keys that must translate, with the exact text expected,
 * and keys that must be refused.
 */
#include "platform/freedesktop/shortcut_trigger.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

struct TriggerCase {
    std::uint8_t modifiers;
    char const* key;
    char const* trigger;
};

// Modifier bits: Shift 1, Control 2, Alt 4, Super 8.
TEST(ShortcutTrigger, ModifiersInThePortalsOrderAndKeysymNames)
{
    TriggerCase const cases[] = {
        { 1 | 2, "I", "CTRL+SHIFT+i" }, // the default shortcut
        { 8, "A", "LOGO+a" },
        { 1 | 2 | 4 | 8, "Z", "CTRL+ALT+SHIFT+LOGO+z" },
        { 0, "F5", "F5" },
        { 2, "F24", "CTRL+F24" },
        { 4, "7", "ALT+7" },
        { 2, "NUM0", "CTRL+KP_0" },
        { 2, "NUMENTER", "CTRL+KP_Enter" },
        { 4, "BACKQUOTE", "ALT+grave" },
        { 2, "QUOTE", "CTRL+apostrophe" },
        { 2, "ENTER", "CTRL+Return" },
        { 1, "SPACE", "SHIFT+space" },
        { 2, "PAGEUP", "CTRL+Page_Up" },
        { 2, "ESC", "CTRL+Escape" },
        { 8, "PRINTSCREEN", "LOGO+Print" },
        { 0, "VOLUMEUP", "XF86AudioRaiseVolume" },
    };
    for (auto const& c : cases) {
        auto trigger = shortcut_trigger(HotKey{ c.modifiers, c.key });
        // Stops at the first key that gives an error, because value() below needs a result.
        ASSERT_TRUE(trigger.is_ok()) << c.key << ": " << trigger.error().message;
        EXPECT_EQ(trigger.value(), c.trigger) << c.key;
    }
}

TEST(ShortcutTrigger, KeysWithoutAKeysymNameAreRefused)
{
    // Each key just misses a rule: F0 and F25 lie outside 1 to 24, F123 and NUM10 are too long, FN
    // has no digits, "a" is not a capital, and NUMCLEAR is not in the table.
    for (auto const* key : { "", "F0", "F25", "F123", "FN", "NUMCLEAR", "a", "NUM10" }) {
        auto trigger = shortcut_trigger(HotKey{ 2, key });
        ASSERT_TRUE(trigger.is_error()) << key << " gave " << trigger.value();
        // Looks for a part of the message, so the rest of its wording may change.
        EXPECT_NE(trigger.error().message.find("shortcut notation"), std::string::npos) << key;
    }
}

} // namespace
} // namespace quorvel::platform
