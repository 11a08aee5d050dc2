#pragma once

// Private to the GTK platform: putting a rewrite back into another X client's window.
#include <chrono>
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
    // Owns the clipboard with the text, served by us to every client until another owner
    // replaces it.
    Result<void> offer(std::string const& text, std::optional<std::string> html = std::nullopt);

    // Any thread but the main one.
    Result<void> press(PasteChord chord);
    // How many times a client has fetched the offered text since it was offered; from any thread.
    std::uint64_t texts_sent();

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void serve(void const* request);

    std::string m_display_name;
    unsigned long m_owner = 0;
    bool m_filter_installed = false;

    std::mutex m_lock;
    std::string m_text;
    // Offered as "text/html" beside the text when set.
    std::optional<std::string> m_html;
    bool m_owned = false;
    std::uint64_t m_sent = 0;
};

// The name to show for a window's program: its class ("Gedit"; the last part of a reverse-domain
// class, "org.gnome.TextEditor" → "TextEditor"), else the process's name, else the title.
std::string application_name(
    std::string const& window_class, std::string const& process_name, std::string const& title);

} // namespace quorvel::platform
