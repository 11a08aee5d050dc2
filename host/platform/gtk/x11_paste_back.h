#pragma once

// Private to the GTK platform: putting a rewrite back into another X client's window.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <gdk/gdk.h>

#include "platform/platform.h"

namespace quorvel::platform {

// Everything but the keystroke runs on the main thread, on GDK's own connection, so that X
// errors (a window that has gone) land in GDK's error traps. The keystroke and the wait for the
// transfer run on the calling worker.
class X11PasteBack {
public:
    X11PasteBack();
    ~X11PasteBack();
    X11PasteBack(X11PasteBack const&) = delete;
    X11PasteBack& operator=(X11PasteBack const&) = delete;

    // Main thread.
    std::optional<ForeignWindow> focused_window();
    Result<void> focus(ForeignWindow const& window);
    ForeignFocus focus_of(ForeignWindow const& window);
    // Owns the clipboard with the text, served by us until another owner replaces it.
    Result<void> offer(std::string const& text, ForeignWindow const& reader);

    // Any thread but the main one.
    Result<void> press(PasteChord chord);
    bool wait_until_taken(std::chrono::milliseconds limit);

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void serve(void const* request);

    std::string m_display_name;
    unsigned long m_owner = 0;
    bool m_filter_installed = false;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_text;
    // The reader's X client, as the high bits every window id of one client shares.
    unsigned long m_reader_client = 0;
    bool m_owned = false;
    bool m_taken = false;
};

// The name to show for a window's program: its class ("Gedit"; the last part of a reverse-domain
// class, "org.gnome.TextEditor" → "TextEditor"), else the process's name, else the title.
std::string application_name(
    std::string const& window_class, std::string const& process_name, std::string const& title);

} // namespace quorvel::platform
