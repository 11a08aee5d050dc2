/*
 * Checks the entry text as strings and the entry file on disk in a temporary folder. The text
 * tests compare the Exec line with hand-written expectations and try programs that must be
 * refused. The file tests pass generated text through the writer, then read it back or hand it to
 * the desktop's own validator, which tests the escaping independently of those expectations.
 */
#include "platform/freedesktop/autostart_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::platform {
namespace {

AutostartEntry entry_for(std::filesystem::path program)
{
    return AutostartEntry{ "Quorvel", "Writing assistant in the tray", "dev.quorvel.Quorvel", std::move(program),
        { "--background" } };
}

// The 6 is the length of "\nExec=", and the search for the line's end starts at + 1 to pass over
// the newline that begins the match. The text must hold an Exec line that is not its first line.
std::string exec_line(std::string const& text)
{
    auto at = text.find("\nExec=");
    return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

TEST(AutostartEntry, ExecQuotesAndEscapesWhatTheDesktopWouldReadOtherwise)
{
    struct Case {
        char const* program;
        char const* exec;
    };
    Case const cases[] = {
        { "/home/ann/.local/opt/Quorvel/quorvel", "/home/ann/.local/opt/Quorvel/quorvel --background" },
        { "/home/ann/My Apps/quorvel", R"("/home/ann/My Apps/quorvel" --background)" },
        // Inside quotes ", `, $ and \ take a backslash; the key file doubles every backslash again.
        { R"(/opt/a"b$c`d\e/quorvel)", R"("/opt/a\\"b\\$c\\`d\\\\e/quorvel" --background)" },
        // Not a field code.
        { "/opt/100%/quorvel", "/opt/100%%/quorvel --background" },
    };
    for (auto const& c : cases) {
        auto text = autostart_entry_text(entry_for(c.program));
        ASSERT_TRUE(text.is_ok()) << c.program << ": " << text.error().message;
        EXPECT_EQ(exec_line(text.value()), c.exec) << c.program;
    }
}

TEST(AutostartEntry, RefusesWhatNoExecLineCanCarry)
{
    // Each program fails a different check: a relative path, a control character, and a byte that
    // UTF-8 never uses.
    for (char const* program : { "quorvel", "/opt/new\nline/quorvel", "/opt/\xff/quorvel" })
        EXPECT_TRUE(autostart_entry_text(entry_for(program)).is_error()) << program;
}

// The "autostart" folder is not created here, so the writer has to make it. m_file is built from
// m_folder and must stay declared after it.
class AutostartFileTest : public testing::Test {
protected:
    testing_support::TempFolder m_folder{ "autostart-test" };
    std::filesystem::path m_file = m_folder / "autostart" / "dev.quorvel.Quorvel.desktop";
};

TEST_F(AutostartFileTest, WrittenIntoAFolderItMakesReadBackAndRemoved)
{
    EXPECT_FALSE(autostart_entry_exists(m_file).value());
    auto text = autostart_entry_text(entry_for("/opt/My Apps/quorvel")).release_value();
    ASSERT_TRUE(write_autostart_entry(m_file, text).is_ok());
    EXPECT_TRUE(autostart_entry_exists(m_file).value());
    std::stringstream written;
    written << std::ifstream(m_file).rdbuf();
    EXPECT_EQ(written.str(), text);
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_file.parent_path()), {}), 1);

    ASSERT_TRUE(remove_autostart_entry(m_file).is_ok());
    EXPECT_FALSE(autostart_entry_exists(m_file).value());
    EXPECT_TRUE(remove_autostart_entry(m_file).is_ok());
}

TEST_F(AutostartFileTest, TheDesktopsValidatorFindsNothingWrong)
{
    if (std::system("command -v desktop-file-validate >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup installs it)";
    // The second path holds a space, quotes, a dollar sign and a backslash, so quoting and both
    // rounds of escaping are in play.
    for (char const* program : { "/opt/quorvel/quorvel", R"(/home/ann/My "Apps" $x\y/quorvel)" }) {
        auto text = autostart_entry_text(entry_for(program)).release_value();
        ASSERT_TRUE(write_autostart_entry(m_file, text).is_ok());
        auto command = "desktop-file-validate '" + m_file.string() + "' > '" + (m_folder / "out").string() + "' 2>&1";
        auto status = std::system(command.c_str());
        std::stringstream out;
        out << std::ifstream(m_folder / "out").rdbuf();
        EXPECT_EQ(status, 0) << program << ": " << out.str();
        // The validator can print warnings and still exit with 0, so its output has to be empty as
        // well.
        EXPECT_EQ(out.str(), "") << program;
    }
}

} // namespace
} // namespace quorvel::platform
