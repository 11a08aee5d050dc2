/*
 * Checks the paste back against a headless platform that logs the calls made to it and answers
 * from scripts. The fixture records one capture from a window with id 42; a test then scripts
 * focus answers, clipboard reads or a failing step, calls `run` and compares the log, the
 * clipboard and whether the capture may still be pasted. The order of the log matters as much as
 * its content, since a keystroke sent before the focus arrived would land in the wrong window. The
 * timings are cut to milliseconds, so the tests wait in real time.
 */
#include "bridge/paste_back.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/headless/headless_platform.h"

namespace quorvel::bridge {
namespace {

using platform::ForeignFocus;
using platform::ForeignWindow;
using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr char const* rewrite = "a better sentence";
constexpr char const* users_text = "the user's own clipboard text";

// The calls of one paste back, in order; the last gives the clipboard back.
std::vector<std::string> const full_run{ "main: hide", "focus_foreign_window 42", "foreign_focus 42",
    "offer_clipboard_text a better sentence to 42", "press_paste ctrl+v",
    "write_clipboard_text the user's own clipboard text" };

// The first `count` calls of a full run, for runs that stop early: first(3) ends with the focus
// read. `count` must not exceed the six entries of `full_run`.
std::vector<std::string> first(std::size_t count)
{
    return { full_run.begin(), full_run.begin() + static_cast<std::ptrdiff_t>(count) };
}

// Each test starts with capture 1 taken from the Gedit window, nothing pasted yet and an empty
// call log.
class PasteBackTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_platform.create_window(platform::WindowConfig{ "main", "Quorvel", "", 450, 600 }, {}, {}));
        // Set before the capture, because the copy keystroke records whichever window has the
        // keyboard at that moment.
        m_platform.set_foreign_window(ForeignWindow{ 42, "Gedit", "Gedit", 4242 });
        // The clipboard starts with the rewrite and not with the user's text, so a test that later
        // finds the user's text there knows that the paste back wrote it.
        m_platform.set_clipboard(rewrite);
        capture();
        // Drops the calls made by the setup, so that the log can be compared with `full_run` from
        // its first entry.
        m_platform.clear_calls();
    }

    // A capture as the shortcut begins it: the press, then the page's copy keystroke.
    void capture()
    {
        // The order matters: without the start from the host, the keystroke would still make a new
        // capture but record no window.
        m_paste_back.capture_began();
        m_paste_back.note_capture();
    }

    // Pastes for the latest capture, whichever that is, so a test that calls `capture()` again
    // needs no number.
    Result<void> run(std::optional<std::string> const& restore = users_text)
    {
        return m_paste_back.run(m_paste_back.source().capture, rewrite, restore, *m_platform.window("main"));
    }

    platform::HeadlessPlatform m_platform;
    // In the order of the fields: 60 ms for the focus, polled every 5; 100 ms for the first read;
    // 50 ms without a read to settle; 400 ms as the limit, polled every 5; 200 ms from the start
    // of a capture to its keystroke.
    PasteBack m_paste_back{ m_platform,
        PasteBackTimings{ std::chrono::milliseconds(60), std::chrono::milliseconds(5), std::chrono::milliseconds(100),
            std::chrono::milliseconds(50), std::chrono::milliseconds(400), std::chrono::milliseconds(5),
            std::chrono::milliseconds(200) } };
};

TEST_F(PasteBackTest, PastesIntoTheRecordedWindowAndGivesTheClipboardBack)
{
    EXPECT_EQ(m_paste_back.source().capture, 1U);
    EXPECT_TRUE(m_paste_back.source().can_paste_back);
    EXPECT_EQ(m_paste_back.source().application, "Gedit");

    auto pasted = run();
    ASSERT_TRUE(pasted.is_ok()) << pasted.error().message;
    EXPECT_THAT(m_platform.calls(), ElementsAreArray(full_run));
    EXPECT_EQ(m_platform.clipboard(), users_text);

    // One paste per capture: a second press finds nothing to paste into and does nothing.
    EXPECT_FALSE(m_paste_back.source().can_paste_back);
    m_platform.clear_calls();
    // `run` asks for the latest capture again, which is still number 1 but has no window left, so
    // it must fail before even hiding our window.
    auto again = run();
    ASSERT_TRUE(again.is_error());
    EXPECT_THAT(m_platform.calls(), testing::IsEmpty());
}

TEST_F(PasteBackTest, WaitsForTheFocusToArriveBeforeAnyKey)
{
    // One answer for each look: two that say the focus has not arrived, then the one that lets the
    // paste go on.
    m_platform.script_foreign_focus({ ForeignFocus::Elsewhere, ForeignFocus::Elsewhere, ForeignFocus::Focused });
    ASSERT_TRUE(run().is_ok());
    auto calls = m_platform.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "foreign_focus 42"), 3);
    // Entries 0 and 1 are the hide and the focus request, 2 to 4 the three looks, so the text is
    // offered only after the third.
    EXPECT_EQ(calls.at(5), "offer_clipboard_text a better sentence to 42");
}

// One way for a step to fail, with the trace it must leave behind.
struct Failure {
    std::string name;
    // Runs after the fixture's setup, so the capture itself has already succeeded when the
    // platform is told to fail.
    std::function<void(platform::HeadlessPlatform&)> arrange;
    // The calls made, in order: nothing after the step that failed but giving the clipboard back.
    std::vector<std::string> calls;
    // A part of the message shown to the user, not the whole of it.
    std::string reason;
    // Whether the page may still offer to paste back.
    bool source_kept;
};

// GoogleTest finds this by argument lookup and prints the case by its name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(Failure const& failure, std::ostream* out)
{
    *out << failure.name;
}

class PasteBackFailureTest : public PasteBackTest, public testing::WithParamInterface<Failure> { };

TEST_P(PasteBackFailureTest, StopsAtTheStepThatFailedAndSaysWhy)
{
    GetParam().arrange(m_platform);
    auto pasted = run();
    ASSERT_TRUE(pasted.is_error());
    EXPECT_THAT(pasted.error().message, HasSubstr(GetParam().reason));
    EXPECT_THAT(m_platform.calls(), ElementsAreArray(GetParam().calls));
    // Whatever failed, the clipboard holds what it held before the capture, not the rewrite.
    EXPECT_EQ(m_platform.clipboard(), users_text);
    // Only a closed window uses up the capture here; after the other failures the user may try
    // again.
    EXPECT_EQ(m_paste_back.source().can_paste_back, GetParam().source_kept);
}

// Appends the write that gives the clipboard back, which must follow a failure at whatever step it
// came.
std::vector<std::string> with_restore(std::vector<std::string> calls)
{
    calls.push_back(full_run.back());
    return calls;
}

// The failing call is itself logged, so a refused focus leaves first(2) and a failed keystroke
// first(5). Failing to count the reads leaves first(4): the count is taken before the keystroke,
// as the starting point for telling whether the target read anything, and without it no key may be
// sent.
INSTANTIATE_TEST_SUITE_P(EachStep, PasteBackFailureTest,
    testing::Values(Failure{ "focus refused", [](auto& p) { p.fail_paste_step("focus_foreign_window"); },
                        with_restore(first(2)), "refused the focus", true },
        Failure{ "window closed", [](auto& p) { p.script_foreign_focus({ ForeignFocus::Gone }); },
            with_restore(first(3)), "Gedit has closed", false },
        Failure{ "focus read fails", [](auto& p) { p.fail_paste_step("foreign_focus"); }, with_restore(first(3)),
            "focus could not be read", true },
        Failure{ "clipboard write fails", [](auto& p) { p.fail_paste_step("offer_clipboard_text"); },
            with_restore(first(4)), "clipboard could not be written", true },
        Failure{ "keystroke fails", [](auto& p) { p.fail_paste_step("press_paste"); }, with_restore(first(5)),
            "keystroke could not be sent", true },
        Failure{ "reads cannot be counted", [](auto& p) { p.fail_paste_step("offered_text_reads"); },
            with_restore(first(4)), "clipboard went away", true },
        Failure{ "text not taken", [](auto& p) { p.script_clipboard_reads(0, {}); }, with_restore(first(5)),
            "Gedit did not take the text", true }),
    [](auto const& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "focus
        // refused" becomes "focus_refused". Names must also be unique within the suite.
        auto name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

using std::chrono::milliseconds;

struct Transfer {
    std::string name;
    // Reads of the offer as it is made (a clipboard manager's), and after the keystroke.
    unsigned reads_at_offer;
    // Times counted from the keystroke, not gaps between reads: 0, 30 and 60 are three reads 30 ms
    // apart.
    std::vector<milliseconds> reads_after_keystroke;
    bool pasted;
    // What each read after the keystroke got; not checked when empty.
    std::vector<std::optional<std::string>> texts_read;
};

void PrintTo(Transfer const& transfer, std::ostream* out)
{
    *out << transfer.name;
}

class PasteBackTransferTest : public PasteBackTest, public testing::WithParamInterface<Transfer> { };

// The clipboard goes back only once the target has stopped reading (50 ms without a read in this
// fixture), so that every read of one paste gets the rewrite; the first read must come within
// 100 ms of the keystroke.
TEST_P(PasteBackTransferTest, GivesTheClipboardBackOnceTheTargetHasStoppedReading)
{
    m_platform.script_clipboard_reads(GetParam().reads_at_offer, GetParam().reads_after_keystroke);
    auto pasted = run();
    EXPECT_EQ(pasted.is_ok(), GetParam().pasted) << (pasted.is_error() ? pasted.error().message : "");
    if (pasted.is_error()) {
        EXPECT_EQ(pasted.error().message, "Gedit did not take the text");
    }
    // Holds for both outcomes: giving the clipboard back is the last call whether or not the text
    // was taken.
    EXPECT_EQ(m_platform.calls().back(), full_run.back());
    EXPECT_EQ(m_platform.clipboard(), users_text);
    if (!GetParam().texts_read.empty()) {
        EXPECT_THAT(m_platform.texts_read(), ElementsAreArray(GetParam().texts_read));
    }
}

std::optional<std::string> const got_rewrite = rewrite;
std::optional<std::string> const got_users_text = users_text;

// With the fixture's timings a first read at 70 ms is inside the 100 ms wait, while one at 250 ms
// comes after the paste was given up. Reads 30 ms apart never leave the 50 ms of quiet that would
// end the transfer early, so all five get the rewrite, and it settles about 170 ms after the
// keystroke. A read made at the offer does not count, as it comes before the keystroke.
INSTANTIATE_TEST_SUITE_P(Reads, PasteBackTransferTest,
    testing::Values(Transfer{ "one read", 0, { milliseconds(0) }, true, { got_rewrite } },
        Transfer{ "a first read late in the wait", 0, { milliseconds(70) }, true, { got_rewrite } },
        // A browser's types, text, types again and text again.
        Transfer{ "reads spaced below the settle time", 0,
            { milliseconds(0), milliseconds(30), milliseconds(60), milliseconds(90), milliseconds(120) }, true,
            { got_rewrite, got_rewrite, got_rewrite, got_rewrite, got_rewrite } },
        Transfer{ "no read", 0, {}, false, {} }, Transfer{ "a read before the keystroke only", 1, {}, false, {} },
        // Too late to count: it gets the user's own text.
        Transfer{ "a first read after the wait", 0, { milliseconds(250) }, false, { got_users_text } }),
    [](auto const& info) {
        auto name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(PasteBackTest, AReaderThatKeepsReadingGetsTheClipboardBackAtTheLimit)
{
    std::vector<milliseconds> reads;
    // 150 reads, 20 ms apart, up to 2980 ms. The gaps are shorter than the 50 ms settle time, so
    // only the 400 ms limit can end the transfer.
    for (auto at = milliseconds(0); at < milliseconds(3000); at += milliseconds(20))
        reads.push_back(at);
    m_platform.script_clipboard_reads(0, reads);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run().is_ok());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, milliseconds(400));
    // Generous for a slow machine, yet well below the 3 seconds of reads, so waiting for the
    // reader to finish would fail here.
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_EQ(m_platform.clipboard(), users_text);
}

TEST_F(PasteBackTest, AnotherWindowKeepingTheFocusForTheWholeWaitGetsNoKey)
{
    // The target never gets the focus, so the run has to use up its whole 60 ms wait and then give
    // up.
    m_platform.script_foreign_focus({ ForeignFocus::Elsewhere });
    auto started = std::chrono::steady_clock::now();
    auto pasted = run();
    ASSERT_TRUE(pasted.is_error());
    EXPECT_EQ(pasted.error().message, "another window has the keyboard");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
    for (auto const& call : m_platform.calls()) {
        EXPECT_THAT(call, testing::Not(HasSubstr("press_paste")));
        EXPECT_THAT(call, testing::Not(HasSubstr("offer_clipboard_text")));
    }
    // Nothing was pasted and the window still exists, so the capture stays usable.
    EXPECT_TRUE(m_paste_back.source().can_paste_back);
}

TEST_F(PasteBackTest, OnlyTheLatestCaptureWithAKnownSourceCanBePastedBack)
{
    auto earlier = m_paste_back.source().capture;
    // No window has the keyboard at the next keystroke: the capture still counts, but its source
    // is unknown.
    m_platform.set_foreign_window(std::nullopt);
    capture();
    EXPECT_EQ(m_paste_back.source().capture, earlier + 1);
    EXPECT_FALSE(m_paste_back.source().can_paste_back);
    m_platform.clear_calls();

    // The first capture had a known window, yet it must be refused, because a newer capture has
    // replaced it.
    auto stale = m_paste_back.run(earlier, rewrite, users_text, *m_platform.window("main"));
    ASSERT_TRUE(stale.is_error());
    EXPECT_THAT(stale.error().message, HasSubstr("earlier capture"));
    auto unknown = run();
    ASSERT_TRUE(unknown.is_error());
    EXPECT_THAT(unknown.error().message, HasSubstr("not known"));
    // Both refusals come before the first step, so our window is not hidden and the clipboard is
    // left alone.
    EXPECT_THAT(m_platform.calls(), testing::IsEmpty());
}

TEST_F(PasteBackTest, NothingIsWrittenBackWhenTheClipboardHeldNoText)
{
    for (auto const& restore : { std::optional<std::string>(), std::optional<std::string>("") }) {
        // A paste that succeeds uses up its capture, so each round needs a new one.
        capture();
        m_platform.clear_calls();
        ASSERT_TRUE(run(restore).is_ok());
        // The run ends with the keystroke, without the sixth call that would write to the
        // clipboard.
        EXPECT_THAT(m_platform.calls(), ElementsAreArray(first(5)));
        EXPECT_EQ(m_platform.clipboard(), rewrite);
    }
}

TEST_F(PasteBackTest, TerminalsGetControlShiftV)
{
    // Only the class and name differ from the fixture's window; the id stays 42, so the chord can
    // only follow from the class.
    m_platform.set_foreign_window(ForeignWindow{ 42, "kitty", "kitty", 4242 });
    capture();
    m_platform.clear_calls();
    ASSERT_TRUE(run().is_ok());
    EXPECT_EQ(m_platform.calls().at(4), "press_paste ctrl+shift+v");
}

// A line break reaching a shell runs what came before it: a terminal gets the text as one line.
TEST_F(PasteBackTest, ATerminalGetsATextWithLineBreaksAsOneLineAndOtherWindowsGetItAsItIs)
{
    struct Case {
        ForeignWindow window;
        std::string offered;
    };
    // Has a break in the middle and one at the end: the first must become a space, the last must
    // vanish, since either would make a shell run a command.
    std::string const text = "ls\nrm -rf ~\n";
    for (auto const& c :
        { Case{ { 42, "kitty", "kitty", 4242 }, "ls rm -rf ~" }, Case{ { 42, "Gedit", "Gedit", 4242 }, text } }) {
        m_platform.set_foreign_window(c.window);
        capture();
        m_platform.clear_calls();
        ASSERT_TRUE(m_paste_back.run(m_paste_back.source().capture, text, users_text, *m_platform.window("main")));
        EXPECT_EQ(m_platform.calls().at(3), "offer_clipboard_text " + c.offered + " to 42") << c.window.window_class;
    }
}

// Each case first makes a good capture, then a keystroke that must not record a window, and checks
// that the good capture's window is not used for it.
TEST_F(PasteBackTest, OnlyACaptureTheHostBeganRecordsTheWindowAndOnlyAtItsFirstKeystroke)
{
    struct Case {
        std::string name;
        std::function<void(PasteBack&)> steps;
    };
    auto keystroke = [](PasteBack& paste_back) { paste_back.note_capture(); };
    auto began = [](PasteBack& paste_back) { paste_back.capture_began(); };
    for (auto const& c : std::vector<Case>{
             { "a keystroke the page sends by itself", keystroke },
             { "a second keystroke within one capture",
                 [&](PasteBack& p) {
                     began(p);
                     keystroke(p);
                     keystroke(p);
                 } },
             { "a keystroke long after the capture began",
                 [&](PasteBack& p) {
                     began(p);
                     // Longer than the fixture's 200 ms between the start of a capture and its
                     // keystroke, so the start no longer counts.
                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                     keystroke(p);
                 } },
         }) {
        capture();
        auto earlier = m_paste_back.source().capture;
        c.steps(m_paste_back);
        auto source = m_paste_back.source();
        // The page's text is now from that keystroke: neither it nor the earlier capture's may be
        // pasted anywhere.
        EXPECT_GT(source.capture, earlier) << c.name;
        // The Gedit window has the keyboard throughout, so a missing source comes from the refusal
        // to record it and not from a lack of windows.
        EXPECT_FALSE(source.can_paste_back) << c.name;
        m_platform.clear_calls();
        EXPECT_TRUE(run().is_error()) << c.name;
        EXPECT_TRUE(m_paste_back.run(earlier, rewrite, users_text, *m_platform.window("main")).is_error()) << c.name;
        EXPECT_THAT(m_platform.calls(), testing::IsEmpty()) << c.name;
    }
    // The shortcut's own capture still does.
    capture();
    EXPECT_TRUE(m_paste_back.source().can_paste_back);
}

// A run of breaks and spaces gives one space: "\r\n" does not leave two, nor does a space before a
// break. The escape character turns into a space while the printable "[201~" after it stays, and
// the letters of "Grüße" that take several bytes come through whole.
TEST(OneLine, PutsATextForATerminalOnOneLine)
{
    struct Case {
        std::string_view text;
        std::string_view line;
    };
    for (auto const& c : std::vector<Case>{ { "one line", "one line" }, { "first\nsecond\n", "first second" },
             { "\r\nwindows\r\nlines\r\n", "windows lines" },
             { "a space before \nthe break", "a space before the break" },
             { "tab\tand\x1b[201~escape", "tab and [201~escape" }, { "Grüße\nwelt", "Grüße welt" }, { "\n\n", "" },
             { "", "" } }) {
        EXPECT_EQ(one_line(c.text), c.line) << c.text;
    }
}

TEST_F(PasteBackTest, ASecondPressWhileOneRunsDoesNothing)
{
    // Keeps the first run waiting for the focus for 60 ms, which is the time in which the second
    // has to come.
    m_platform.script_foreign_focus({ ForeignFocus::Elsewhere });
    std::thread first_press([&] { (void)run(); });
    // Wait until the first press is waiting for the focus.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto started = [&] {
        auto calls = m_platform.calls();
        return std::find(calls.begin(), calls.end(), "foreign_focus 42") != calls.end();
    };
    // The log shows when the first run has reached its focus wait; the deadline keeps the test
    // from hanging if it never does.
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = run();
    // Joined before the assertions, because an ASSERT that returns with the thread still joinable
    // would end the whole test program.
    first_press.join();
    ASSERT_TRUE(second.is_error());
    EXPECT_THAT(second.error().message, HasSubstr("already under way"));
    auto calls = m_platform.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "main: hide"), 1);
}

struct TerminalCase {
    std::string_view window_class;
    bool terminal;
};

// The whole class has to match, whatever its case: "Alacritty" is a terminal, but "kittyx" and the
// bare word "terminal" are not.
TEST(TerminalClasses, AreRecognisedByTheirWindowClassWhateverItsCase)
{
    for (auto const& c :
        std::vector<TerminalCase>{ { "kitty", true }, { "Alacritty", true }, { "Gnome-terminal", true },
            { "org.wezfurlong.wezterm", true }, { "XFCE4-Terminal", true }, { "konsole", true }, { "Gedit", false },
            { "firefox", false }, { "", false }, { "kittyx", false }, { "terminal", false } }) {
        EXPECT_EQ(is_terminal_class(c.window_class), c.terminal) << c.window_class;
    }
}

// An instant action types only while the window its text came from still has the keyboard, and
// the look itself neither moves the focus nor types.
TEST_F(PasteBackTest, TheSourceHasTheKeyboardOnlyWhileItsWindowKeepsItForItsOwnCapture)
{
    auto capture = m_paste_back.source().capture;
    struct Case {
        ForeignFocus focus;
        bool has_keyboard;
    };
    for (auto [focus, has_keyboard] : { Case{ ForeignFocus::Focused, true }, Case{ ForeignFocus::Elsewhere, false },
             Case{ ForeignFocus::Gone, false } }) {
        m_platform.script_foreign_focus({ focus });
        auto answer = m_paste_back.source_has_keyboard(capture);
        ASSERT_TRUE(answer.is_ok()) << answer.error().message;
        EXPECT_EQ(answer.value(), has_keyboard);
    }
    m_platform.script_foreign_focus({ ForeignFocus::Focused });
    // The focus is scripted as held, so only the wrong capture number, here 0, can make the answer
    // false. That is an ordinary answer, not an error.
    auto stale = m_paste_back.source_has_keyboard(capture - 1);
    ASSERT_TRUE(stale.is_ok());
    EXPECT_FALSE(stale.value());
    for (auto const& call : m_platform.calls())
        EXPECT_THAT(call, testing::Not(testing::AnyOf(HasSubstr("focus_foreign_window"), HasSubstr("press_paste"))));
}

} // namespace
} // namespace quorvel::bridge
