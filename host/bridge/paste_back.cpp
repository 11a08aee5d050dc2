/*
 * Puts text back into the other application's window it was captured from. capture_began and then
 * note_capture record that window under a new capture number; source reports the number, and run
 * must be given it back. A run hides our window, focuses the target, offers the text on the
 * clipboard, presses the paste chord, waits until the text has been read and then restores the
 * clipboard. The number and source are guarded by m_lock, which is not held during platform calls,
 * while an atomic flag admits one run at a time.
 */
#include "bridge/paste_back.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <thread>

namespace quorvel::bridge {

namespace {

// Window classes (X11 WM_CLASS class or instance, Wayland app id) of the terminal emulators that
// paste the clipboard with Ctrl+Shift+V. xterm and urxvt are not here: out of the box neither
// pastes the clipboard from any chord, and Ctrl+Shift+V would reach the program inside as ^V.
constexpr std::array<std::string_view, 22> terminal_classes{
    "alacritty",
    "com.mitchellh.ghostty",
    "foot",
    "footclient",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.wezfurlong.wezterm",
    "qterminal",
    "sakura",
    "st-256color",
    "terminator",
    "terminology",
    "tilix",
    "xfce4-terminal",
};

std::string lower(std::string_view text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7f can be.
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string window_name(platform::ForeignWindow const& window)
{
    return window.application.empty() ? std::string("the window the text came from") : window.application;
}

// Clears the flag on every way out.
class RunningFlag {
public:
    // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
    // just one sees false and takes it.
    explicit RunningFlag(std::atomic<bool>& flag)
        : m_flag(flag)
        , m_taken(!flag.exchange(true))
    {
    }
    ~RunningFlag()
    {
        // A caller that was turned away must leave the flag alone, or it would end the claim of
        // the run still under way.
        if (m_taken)
            m_flag = false;
    }
    RunningFlag(RunningFlag const&) = delete;
    RunningFlag& operator=(RunningFlag const&) = delete;
    bool taken() const { return m_taken; }

private:
    std::atomic<bool>& m_flag;
    bool m_taken;
};

} // namespace

bool is_terminal_class(std::string_view window_class)
{
    // The table is in lower case and the match is on the whole name: "Alacritty" is found,
    // "kitty-dev" is not.
    auto wanted = lower(window_class);
    return std::find(terminal_classes.begin(), terminal_classes.end(), wanted) != terminal_classes.end();
}

platform::PasteChord paste_chord_for(platform::ForeignWindow const& window)
{
    return is_terminal_class(window.window_class) ? platform::PasteChord::ControlShiftV
                                                  : platform::PasteChord::ControlV;
}

// Replaces each run of control characters with one space and drops runs at either end, so no line
// break reaches a shell, where it could run a command. "ls\r\n\tpwd" becomes "ls pwd".
std::string one_line(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    bool space_due = false;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes of UTF-8 sequences are all 0x80 or above and pass as they are.
        if (byte < 0x20 || byte == 0x7f) {
            // Stays false until something has been written, which drops leading control characters
            // and also makes line.back() below valid.
            space_due = !line.empty();
            continue;
        }
        // No space is added beside an existing one: "a\n b" gives "a b". A space still due when
        // the text ends is never written.
        if (space_due && c != ' ' && line.back() != ' ')
            line += ' ';
        space_due = false;
        line += c;
    }
    return line;
}

PasteBack::PasteBack(platform::Platform& platform, PasteBackTimings timings)
    : m_platform(platform)
    , m_timings(timings)
{
}

void PasteBack::capture_began()
{
    std::lock_guard lock(m_lock);
    m_capture_began = std::chrono::steady_clock::now();
}

void PasteBack::note_capture()
{
    bool began = false;
    {
        std::lock_guard lock(m_lock);
        // The window counts as the source only if the capture's start was noted recently enough.
        // The start is then cleared, so it serves one capture at most.
        began = m_capture_began && std::chrono::steady_clock::now() - *m_capture_began <= m_timings.capture_start_wait;
        m_capture_began.reset();
    }
    auto window = began ? m_platform.focused_foreign_window() : std::nullopt;
    std::lock_guard lock(m_lock);
    // The number grows even when no window was found, so numbers from earlier captures stop
    // matching. Changing both under one lock keeps a reader from pairing the new number with the
    // old window.
    ++m_capture;
    m_source = std::move(window);
}

CaptureSource PasteBack::source() const
{
    std::lock_guard lock(m_lock);
    CaptureSource source;
    source.capture = m_capture;
    source.can_paste_back = m_source.has_value();
    if (m_source)
        source.application = m_source->application;
    return source;
}

Result<bool> PasteBack::source_has_keyboard(std::uint64_t capture)
{
    std::optional<platform::ForeignWindow> target;
    {
        std::lock_guard lock(m_lock);
        // An outdated number is answered with false, not an error; errors come only from the
        // platform's focus query.
        if (capture != m_capture)
            return false;
        target = m_source;
    }
    if (!target)
        return false;
    return TRY(m_platform.foreign_focus(*target)) == platform::ForeignFocus::Focused;
}

void PasteBack::forget(std::uint64_t capture)
{
    std::lock_guard lock(m_lock);
    // A new capture may arrive while a paste is running, and its source must survive the end of
    // the older one.
    if (m_capture == capture)
        m_source.reset();
}

Result<void> PasteBack::run(std::uint64_t capture, std::string const& text, std::optional<std::string> const& restore,
    platform::Window& ours, std::optional<std::string> const& html)
{
    // Refusals up to the call to paste return before the clipboard is touched, so they do not
    // write `restore` either.
    RunningFlag running(m_running);
    if (!running.taken())
        return Error::from("a paste back is already under way");
    std::optional<platform::ForeignWindow> target;
    {
        std::lock_guard lock(m_lock);
        if (capture != m_capture)
            return Error::from("the text is from an earlier capture");
        target = m_source;
    }
    if (!target)
        return Error::from("where the text came from is not known");

    // The result is kept instead of being passed through TRY, which would return on failure and
    // skip the restore below.
    auto pasted = paste(capture, *target, text, html, ours);
    // Whatever happened, the clipboard holds the user's own text again: where nothing was pasted
    // it would otherwise keep the rewrite that "Generate" or the offer put there.
    give_back(restore);
    // After a success the same capture cannot be pasted again. After a failure the source is kept
    // for another try, unless paste found the window gone.
    if (pasted.is_ok())
        forget(capture);
    return pasted;
}

void PasteBack::give_back(std::optional<std::string> const& restore)
{
    if (!restore || restore->empty())
        return;
    // A failed restore is only logged, so it does not change the reported outcome of the paste.
    if (auto written = m_platform.write_clipboard_text(*restore); written.is_error())
        std::cerr << "paste back: the clipboard could not be given back: " << written.error().message << "\n";
}

Result<platform::ForeignFocus> PasteBack::wait_for_focus(platform::ForeignWindow const& target)
{
    auto deadline = std::chrono::steady_clock::now() + m_timings.focus_wait;
    for (;;) {
        auto focus = TRY(m_platform.foreign_focus(target));
        // Focused and Gone end the wait at once; only Elsewhere is polled again. The look comes
        // before the deadline check, so there is always at least one. With a wait of 100 ms and a
        // poll of 30 ms, the last look is at about 120 ms.
        if (focus != platform::ForeignFocus::Elsewhere || std::chrono::steady_clock::now() >= deadline)
            return focus;
        std::this_thread::sleep_for(m_timings.focus_poll);
    }
}

// Gives false if nobody reads the offer within transfer_wait. After a first read it waits until
// reads have paused for transfer_settle, since a target may read more than once: with a settle
// time of 50 ms and reads seen at 20 and 60 ms, it ends at the first poll from 110 ms on.
Result<bool> PasteBack::wait_for_transfer(std::uint64_t reads_at_keystroke)
{
    auto const keystroke = std::chrono::steady_clock::now();
    auto reads = reads_at_keystroke;
    std::optional<std::chrono::steady_clock::time_point> last_read;
    for (;;) {
        std::this_thread::sleep_for(m_timings.transfer_poll);
        auto now_reads = TRY(m_platform.offered_text_reads());
        auto now = std::chrono::steady_clock::now();
        if (now_reads != reads) {
            reads = now_reads;
            last_read = now;
        }
        if (!last_read) {
            if (now - keystroke >= m_timings.transfer_wait)
                return false;
        } else if (now - *last_read >= m_timings.transfer_settle || now - keystroke >= m_timings.transfer_limit) {
            // transfer_limit ends the wait even if reads keep coming, and that still counts as
            // taken.
            return true;
        }
    }
}

Result<void> PasteBack::paste(std::uint64_t capture, platform::ForeignWindow const& target, std::string const& text,
    std::optional<std::string> const& html, platform::Window& ours)
{
    // Our window is hidden before the target is focused, and neither this method nor run shows it
    // again.
    TRY(ours.hide());
    TRY(m_platform.focus_foreign_window(target));
    auto focus = TRY(wait_for_focus(target));
    if (focus == platform::ForeignFocus::Gone) {
        // Nothing is left to paste into: the page hears so from the next look at the source.
        forget(capture);
        return Error::from(window_name(target) + " has closed");
    }
    // The chord goes to whichever window has the keyboard, so pressing it now would paste into the
    // wrong one.
    if (focus == platform::ForeignFocus::Elsewhere)
        return Error::from("another window has the keyboard");

    // A terminal takes no formatting.
    if (is_terminal_class(target.window_class))
        TRY(m_platform.offer_clipboard_text(one_line(text), target));
    else if (html && !html->empty())
        TRY(m_platform.offer_clipboard_formatted(text, *html, target));
    else
        TRY(m_platform.offer_clipboard_text(text, target));
    // Only reads after the keystroke are the target's (a clipboard manager may read any offer).
    auto reads_at_keystroke = TRY(m_platform.offered_text_reads());
    TRY(m_platform.press_paste(paste_chord_for(target)));
    // Returning before the target has read the offer would let run restore the clipboard too
    // early, and the target would paste the old text.
    if (!TRY(wait_for_transfer(reads_at_keystroke)))
        return Error::from(window_name(target) + " did not take the text");
    return {};
}

} // namespace quorvel::bridge
