/*
 * Checks shortcut parsing and the rule for global shortcuts, each against a table of texts. The
 * parsing table runs as a parameterized test, one test per row, and compares modifiers, canonical
 * key and registrable, or requires an error. The global table runs in one loop, which parses each
 * text first and passes the result to the check, so it relies on parsing being right.
 */
#include "bridge/accelerator.h"

#include <gtest/gtest.h>

namespace quorvel::bridge {
namespace {

// One row of the parsing table. When parses is false the last three fields are not compared, so
// failing rows just fill them with false, 0 and an empty key.
struct ParseCase {
    char const* text;
    bool parses;
    bool registrable;
    std::uint8_t modifiers;
    char const* key;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. A failing row is then shown by its shortcut text instead of a dump of the struct.
void PrintTo(ParseCase const& parse, std::ostream* out)
{
    *out << '"' << parse.text << '"';
}

class AcceleratorParse : public testing::TestWithParam<ParseCase> { };

TEST_P(AcceleratorParse, ParsesAsExpected)
{
    auto const& expected = GetParam();
    auto parsed = parse_accelerator(expected.text);
    // ASSERT rather than EXPECT: the lines below take either the error or the value, and asking
    // for the wrong one would throw.
    ASSERT_EQ(parsed.is_ok(), expected.parses) << (parsed.is_error() ? parsed.error().message : "parsed");
    if (!expected.parses) {
        // The message must contain the input exactly as given, in its own case and spacing, not
        // the upper-case tokens used for lookup.
        EXPECT_NE(parsed.error().message.find(expected.text), std::string::npos) << parsed.error().message;
        return;
    }
    EXPECT_EQ(parsed.value().registrable, expected.registrable);
    EXPECT_EQ(parsed.value().modifiers, expected.modifiers);
    EXPECT_EQ(parsed.value().key, expected.key);
}

constexpr std::uint8_t shift_ctrl = ModifierShift | ModifierControl;

// Rows come in groups: case and spacing, synonyms, keys that parse without being registrable,
// modifiers alone, a key alone, then errors. F20 and F21 sit on either side of the registrable
// limit, and F0 and F36 lie just outside the range that parses. "Equal" fails because only the "="
// spelling is in the key table.
INSTANTIATE_TEST_SUITE_P(Table, AcceleratorParse,
    testing::Values(ParseCase{ "Shift+CommandOrControl+I", true, true, shift_ctrl, "I" },
        ParseCase{ "shift+commandorcontrol+i", true, true, shift_ctrl, "I" },
        ParseCase{ "  Shift + CmdOrCtrl + i ", true, true, shift_ctrl, "I" },
        ParseCase{
            "Ctrl+Alt+Super+Shift+7", true, true, ModifierControl | ModifierAlt | ModifierSuper | ModifierShift, "7" },
        ParseCase{ "Option+Cmd+F20", true, true, ModifierAlt | ModifierSuper, "F20" },
        ParseCase{ "Command+\\", true, false, ModifierSuper, "BACKSLASHCHAR" },
        ParseCase{ "Command+BACKSLASH", true, true, ModifierSuper, "BACKSLASH" },
        ParseCase{ "Control+`", true, true, ModifierControl, "BACKQUOTE" },
        ParseCase{ "Control+ArrowUp", true, true, ModifierControl, "UP" },
        ParseCase{ "Alt+numpad5", true, true, ModifierAlt, "NUM5" },
        ParseCase{ "Alt+Escape", true, true, ModifierAlt, "ESC" },
        ParseCase{ "Shift+F21", true, false, ModifierShift, "F21" },
        ParseCase{ "Shift+Plus", true, false, ModifierShift, "PLUS" },
        ParseCase{ "Shift+MediaPlayPause", true, false, ModifierShift, "MEDIAPLAYPAUSE" },
        ParseCase{ "Shift+Ctrl", true, false, shift_ctrl, "" }, ParseCase{ "I", true, true, 0, "I" },
        // Errors: empty tokens, unknown tokens, anything after the key.
        ParseCase{ "Shift++I", false, false, 0, "" }, ParseCase{ "Shift+", false, false, 0, "" },
        ParseCase{ "", false, false, 0, "" }, ParseCase{ "I+Shift", false, false, 0, "" },
        ParseCase{ "Shift+I+J", false, false, 0, "" }, ParseCase{ "Hyper+I", false, false, 0, "" },
        ParseCase{ "Shift+F0", false, false, 0, "" }, ParseCase{ "Shift+F36", false, false, 0, "" },
        ParseCase{ "Shift+Equal", false, false, 0, "" }));

// Plain keys and keys with only Shift must be refused, while function keys pass with or without
// Shift.
TEST(GlobalShortcut, NeedsAModifierThatDoesNotTypeUnlessItsKeyIsAFunctionKey)
{
    struct Case {
        char const* text;
        bool allowed;
    };
    Case const cases[] = {
        { "Shift+CommandOrControl+I", true },
        { "Alt+7", true },
        { "Super+Space", true },
        { "Ctrl+Shift+Up", true },
        { "Command+BACKSLASH", true },
        { "F5", true },
        { "Shift+F12", true },
        { "f20", true },
        // Bare keys would swallow what the user types or presses in every program.
        { "I", false },
        { "7", false },
        { "/", false },
        { "Space", false },
        { "Enter", false },
        { "Backspace", false },
        { "Up", false },
        { "Escape", false },
        { "Num5", false },
        { "VolumeUp", false },
        // Shift with a key is still typing or selecting.
        { "Shift+I", false },
        { "Shift+1", false },
        { "Shift+Tab", false },
        { "Shift+Up", false },
        { "Shift+Space", false },
    };
    for (auto const& [text, allowed] : cases) {
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed.is_ok()) << text;
        // Every row must name a registrable key, so that a refusal below comes from the modifier
        // rule and not from an unsuitable key. A new row such as "F21" would stop the test here.
        ASSERT_TRUE(parsed.value().registrable) << text;
        EXPECT_EQ(check_global_shortcut(parsed.value()).is_ok(), allowed) << text;
    }
}

} // namespace
} // namespace quorvel::bridge
