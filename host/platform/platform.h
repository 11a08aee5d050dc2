#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

// What the host needs of the operating system. No toolkit type appears here, so a
// second platform is one more folder beside gtk/.
namespace quorvel::platform {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    bool resizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    // Shared with whoever keeps it, so that it reaches the web view without a copy.
    std::shared_ptr<std::vector<std::uint8_t> const> body;
};

// A message the page sent to the host, with where it came from.
struct PageMessage {
    std::string body;
    // The committed address of the document in the view's main frame when the message arrived;
    // empty while a load to or from a page of another origin is under way (either document
    // could have sent it).
    std::string page_url;
};

// Answers one page message, once, from any thread, with the whole answer's text as the page reads
// it ({"ok":...,"value":...}, made by host/bridge/answer_envelope.h).
using PageReply = std::function<void(std::string answer)>;

// Whether `url` is a page of `origin` ("scheme://host"): the origin itself or an address below it.
// An empty origin has no pages.
inline bool is_page_of(std::string_view origin, std::string_view url)
{
    if (origin.empty() || !url.starts_with(origin))
        return false;
    return url.size() == origin.size() || url[origin.size()] == '/';
}

// What the window does with an address it is asked to show.
enum class Navigation {
    // Our own page: the view shows it.
    Show,
    // Handed to the system opener (the browser, the mail program); the view stays as it is.
    OpenOutside,
    // Nothing happens.
    Refuse,
};

struct WebViewConfig {
    std::string scheme;
    std::function<Result<SchemeResponse>(std::string_view url)> scheme_handler;
    // Injected into the top frame of pages under page_origin, at document start.
    std::string startup_script;
    // Name of the page → host channel; the page posts through
    // window.webkit.messageHandlers[<name>].postMessage(text).
    std::string message_channel;
    std::function<void(PageMessage, PageReply)> on_message;
    // Our pages: the only ones that get the start-up script, whose messages are taken and into
    // which the host's scripts go. They may also send their messages over the platform's faster
    // channel, where it has one; they reach on_message all the same.
    std::string page_origin;
    // Asked for every address the view is to show, in any frame: a navigation, a new window, a
    // dropped link. Without it only page_origin is shown and nothing is opened outside.
    std::function<Navigation(std::string_view url)> navigation;
    // Hands an address to the system opener, for Navigation::OpenOutside; on the main thread, and
    // must not wait for the opener.
    std::function<void(std::string url)> open_outside;
};

enum class WindowEventKind {
    CloseRequested,
    Focused,
    Unfocused,
    // Once per window: its first page load has ended (loaded, failed, or the page's process
    // went away before), so the first paint is on its way.
    FirstLoadEnded,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }
    WindowEventKind kind() const { return m_kind; }
    // Only meaningful for CloseRequested: the window stays open.
    void cancel_close() { m_close_cancelled = true; }
    bool close_cancelled() const { return m_close_cancelled; }

private:
    WindowEventKind m_kind;
    bool m_close_cancelled = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string const& label() const = 0;
    // show and set_focus take effect on the main thread after the caller returns.
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    // Does nothing while the window is minimized.
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_visible() const = 0;
    // Host → page: runs the script in the top frame; results are not awaited.
    virtual void evaluate_script(std::string script) = 0;
};

struct TrayMenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string title;
};

struct TrayConfig {
    int image_width = 0;
    int image_height = 0;
    std::span<std::uint8_t const> image_rgba;
    std::vector<TrayMenuItem> menu;
};

enum class TrayEventKind {
    MenuItem,
    PrimaryClick,
    SecondaryClick,
    DoubleClick,
};

struct TrayEvent {
    TrayEventKind kind;
    std::string menu_id;
};

// A system-wide shortcut: modifier bits as the accelerator parser gives them, and the
// key in its canonical spelling ("I", "F5", "BACKQUOTE").
struct HotKey {
    std::uint8_t modifiers = 0;
    std::string key;
};

enum class ActivationPolicy {
    Regular,
    Accessory,
};

// The keys that paste in another program: most take Ctrl+V, terminal emulators Ctrl+Shift+V.
enum class PasteChord {
    ControlV,
    ControlShiftV,
};

// A window of another program: the one a capture took its text from.
struct ForeignWindow {
    // The window system's name for it (X11), or the platform's own for this run where the window
    // system gives it none (a Wayland compositor's toplevel).
    std::uint64_t id = 0;
    // The program's own name for its kind of window (X11: WM_CLASS, Wayland: the app id); empty
    // when unknown.
    std::string window_class;
    // For the user: empty when unknown.
    std::string application;
    // 0 when unknown.
    std::int64_t pid = 0;
};

enum class ForeignFocus {
    Focused,
    // Another window has the keyboard.
    Elsewhere,
    // The window has closed, or its name now belongs to another program.
    Gone,
};

struct Question {
    std::string title;
    std::string message;
    std::string ok_label = "Yes";
    std::string cancel_label = "No";
};

class Platform {
public:
    using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
    using TrayEventHandler = std::function<void(TrayEvent const&)>;

    virtual ~Platform() = default;

    virtual Result<Window*> create_window(
        WindowConfig const& config, WebViewConfig web_view, WindowEventHandler on_event)
        = 0;
    virtual Result<void> create_tray(TrayConfig const& config, TrayEventHandler on_event) = 0;
    virtual void set_activation_policy(ActivationPolicy policy) = 0;

    // Runs the event loop on the calling (main) thread.
    virtual Result<void> run() = 0;
    // Queues work for the main thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;
    // Ends the process at once: no teardown, no flushing.
    virtual void exit_now(int status) = 0;

    // Modal boxes over the main window, on the main thread.
    virtual void show_message(std::string const& title, std::string const& message) = 0;
    virtual bool ask(Question const& question) = 0;

    // Where this user's data for the given bundle identifier lives.
    virtual std::filesystem::path data_directory(std::string_view bundle_id) const = 0;

    // System-wide shortcuts, on the main thread. `on_press` runs on the main thread for
    // every press (not release) while the key stays registered.
    virtual Result<void> register_hot_key(HotKey const& key, std::function<void()> on_press) = 0;
    virtual Result<void> unregister_hot_key(HotKey const& key) = 0;

    // The general clipboard, from a worker thread: these wait for the main thread.
    // Reading gives nothing when the clipboard holds no text.
    virtual Result<std::optional<std::string>> read_clipboard_text() = 0;
    virtual Result<void> write_clipboard_text(std::string const& text) = 0;
    // The clipboard's HTML beside its text, when its owner offers some. A platform that cannot
    // tell gives nothing, and writes and offers the text alone.
    virtual Result<std::optional<std::string>> read_clipboard_html() { return std::optional<std::string>{}; }
    virtual Result<void> write_clipboard_formatted(std::string const& text, std::string const& /*html*/)
    {
        return write_clipboard_text(text);
    }

    // The executable behind an allowed program name, if this platform has one.
    virtual std::optional<std::filesystem::path> program_path(std::string_view name) const = 0;
    // Variables a started program keeps although it otherwise starts with an empty environment.
    virtual std::vector<std::string> program_environment() const = 0;
    // The command that hands a URL to the user's default handler; the URL is appended.
    virtual std::vector<std::string> url_opener() const = 0;

    // Whether the desktop starts this program in the background when the user logs in, and
    // switching it; from a worker thread.
    virtual Result<bool> starts_at_login() const = 0;
    virtual Result<void> set_starts_at_login(bool on) = 0;

    // Asked to end by the system (a logout, a service manager): `handler` runs on the main thread.
    virtual void on_quit_request(std::function<void()> handler) = 0;
    // A later start asked for instant action `n` (from 1): `handler` runs on the main thread.
    virtual void on_action_request(std::function<void(int)> const& /*handler*/) { }

    // Putting a rewrite back where its text came from, from a worker thread. Platforms that
    // cannot send keys to another program keep these defaults: no window, every step refused.
    //
    // The window of another program that has the keyboard now; nothing when it is one of ours,
    // when none has it, or when no keystroke can reach it.
    virtual std::optional<ForeignWindow> focused_foreign_window() { return std::nullopt; }
    // Asks the window system to give that window the keyboard; it may take a while to arrive.
    virtual Result<void> focus_foreign_window(ForeignWindow const&) { return unsupported_paste(); }
    virtual Result<ForeignFocus> foreign_focus(ForeignWindow const&) { return unsupported_paste(); }
    // Puts the text on the clipboard for the paste into `target`, served to every reader until
    // another owner replaces it.
    virtual Result<void> offer_clipboard_text(std::string const&, ForeignWindow const& /*target*/)
    {
        return unsupported_paste();
    }
    // The same with HTML beside the text, for a program that takes formatted text.
    virtual Result<void> offer_clipboard_formatted(
        std::string const& text, std::string const& /*html*/, ForeignWindow const& target)
    {
        return offer_clipboard_text(text, target);
    }
    // Sends the chord to whichever window has the keyboard.
    virtual Result<void> press_paste(PasteChord) { return unsupported_paste(); }
    // How many times the offered text has been fetched since it was offered, by any reader: a
    // program may read over a connection other than its window's. From any thread.
    virtual Result<std::uint64_t> offered_text_reads() { return unsupported_paste(); }

    // Shows a desktop notification, replacing the one numbered `replaces` (0: none) so that one
    // action's news stays one notification. Answers the notification's number; from a worker thread.
    virtual Result<std::uint32_t> notify(
        std::uint32_t /*replaces*/, std::string const& /*summary*/, std::string const& /*body*/)
    {
        return Error::from("this desktop shows no notifications");
    }

private:
    static Error unsupported_paste() { return Error::from("this desktop cannot send keys to another program"); }
};

} // namespace quorvel::platform
