#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// Terminal emulators read Ctrl+V as a control character for the program inside them and paste
// with Ctrl+Shift+V; they are told apart by their window class.
bool is_terminal_class(std::string_view window_class);
platform::PasteChord paste_chord_for(platform::ForeignWindow const& window);

// A terminal runs each line of what it is given as soon as the line ends: a text for one goes on
// one line, its line breaks (and any other control character) as spaces, none at either end.
std::string one_line(std::string_view text);

struct PasteBackTimings {
    // How long the window the text came from has to take the keyboard back.
    std::chrono::milliseconds focus_wait{ 1000 };
    std::chrono::milliseconds focus_poll{ 25 };
    // How long the program has to fetch the text after the keystroke.
    std::chrono::milliseconds transfer_wait{ 3000 };
    // One paste may fetch the text more than once (a browser asks for the list of types and the
    // text, and both again): the reads are over once none has come for this long...
    std::chrono::milliseconds transfer_settle{ 300 };
    // ...or, for a reader that keeps asking, this long after the keystroke.
    std::chrono::milliseconds transfer_limit{ 5000 };
    std::chrono::milliseconds transfer_poll{ 10 };
    // How long after the host began a capture its copy keystroke may come: the page waits for
    // the user's keys to come up, and for a paste back under way to end, before it sends it.
    std::chrono::milliseconds capture_start_wait{ 10000 };
};

// What the page learns of the latest capture.
struct CaptureSource {
    // Counts the captures of this run; 0 before the first.
    std::uint64_t capture = 0;
    bool can_paste_back = false;
    // Empty when unknown.
    std::string application;
};

// Puts a rewrite where the captured text came from. The window is the one that had the keyboard
// when the capture's copy keystroke went out, recorded by the host; nobody else can name it, and
// only the paste chord is ever sent, after that window is seen to have the keyboard.
class PasteBack {
public:
    explicit PasteBack(platform::Platform& platform, PasteBackTimings timings = {});

    // When the host hands the page a capture to run (the shortcut, `--capture`), on the main thread.
    void capture_began();
    // At a copy keystroke the page asks for, on a worker thread. It makes a new capture; only the
    // first keystroke of a capture the host began records the window that has the keyboard, so
    // that the page picks neither the moment nor the window.
    void note_capture();
    CaptureSource source() const;
    // Whether the window capture `capture` came from still has the keyboard: an action that
    // types without asking must not type into whatever window the user went on to.
    Result<bool> source_has_keyboard(std::uint64_t capture);

    // Hides `ours`, brings the recorded window of capture `capture` back, pastes `text` into it and
    // then puts `restore` (the clipboard text from before the capture) back on the clipboard, also
    // when the paste failed. A failure's text says why, for the user. At most one runs at a time;
    // one that pasted uses up its capture. `html` is the same text formatted, offered beside it
    // to a program that takes it.
    Result<void> run(std::uint64_t capture, std::string const& text, std::optional<std::string> const& restore,
        platform::Window& ours, std::optional<std::string> const& html = std::nullopt);

private:
    Result<void> paste(std::uint64_t capture, platform::ForeignWindow const& target, std::string const& text,
        std::optional<std::string> const& html, platform::Window& ours);
    Result<platform::ForeignFocus> wait_for_focus(platform::ForeignWindow const& target);
    Result<bool> wait_for_transfer(std::uint64_t reads_at_keystroke);
    void give_back(std::optional<std::string> const& restore);
    void forget(std::uint64_t capture);

    platform::Platform& m_platform;
    PasteBackTimings m_timings;
    mutable std::mutex m_lock;
    std::uint64_t m_capture = 0;
    std::optional<platform::ForeignWindow> m_source;
    // When the capture the host began last did so, until its copy keystroke comes.
    std::optional<std::chrono::steady_clock::time_point> m_capture_began;
    std::atomic<bool> m_running{ false };
};

} // namespace quorvel::bridge
