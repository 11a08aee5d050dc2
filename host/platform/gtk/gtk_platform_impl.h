#pragma once

// Private to the GTK platform: holds toolkit types. Its members are defined by job:
// gtk_platform.cpp (the start and the parts), gtk_web_context.cpp, gtk_event_loop.cpp,
// gtk_dialogs.cpp, gtk_clipboard.cpp, gtk_paste_back.cpp, gtk_programs.cpp, gtk_autostart.cpp and
// gtk_launch.cpp (later starts' requests).
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/freedesktop/shortcut_way.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_shortcuts.h"
#include "platform/gtk/gtk_single_instance.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/x11_paste_back.h"
#include "platform/page_socket/page_socket.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/toplevel_watch.h"

namespace quorvel::platform {

// GTK lives on the main thread; a worker waits for it there, but not forever.
inline constexpr auto main_thread_wait = std::chrono::seconds(5);

class GtkPlatform final : public Platform {
public:
    GtkPlatform(GtkPlatformOptions options, std::unique_ptr<GtkSingleInstance> single_instance);
    ~GtkPlatform() override;

    Result<Window*> create_window(
        WindowConfig const& config, WebViewConfig web_view, WindowEventHandler on_event) override;
    Result<void> create_tray(TrayConfig const& config, TrayEventHandler on_event) override;
    void set_activation_policy(ActivationPolicy policy) override;
    Result<void> run() override;
    void post(std::function<void()> task) override;
    // Compares against the stored thread id, so it takes no lock and can be asked from any thread.
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }
    void exit_now(int status) override;
    void show_message(std::string const& title, std::string const& message) override;
    bool ask(Question const& question) override;
    std::filesystem::path data_directory(std::string_view bundle_id) const override;

    Result<void> register_hot_key(HotKey const& key, std::function<void()> on_press) override;
    Result<void> unregister_hot_key(HotKey const& key) override;
    Result<std::optional<std::string>> read_clipboard_text() override;
    Result<void> write_clipboard_text(std::string const& text) override;
    Result<std::optional<std::string>> read_clipboard_html() override;
    Result<void> write_clipboard_formatted(std::string const& text, std::string const& html) override;
    std::optional<std::filesystem::path> program_path(std::string_view name) const override;
    std::vector<std::string> program_environment() const override;
    std::vector<std::string> url_opener() const override;
    std::optional<ForeignWindow> focused_foreign_window() override;
    Result<void> focus_foreign_window(ForeignWindow const& window) override;
    Result<ForeignFocus> foreign_focus(ForeignWindow const& window) override;
    Result<void> offer_clipboard_text(std::string const& text, ForeignWindow const& target) override;
    Result<void> offer_clipboard_formatted(
        std::string const& text, std::string const& html, ForeignWindow const& target) override;
    Result<void> press_paste(PasteChord chord) override;
    Result<std::uint64_t> offered_text_reads() override;
    Result<std::uint32_t> notify(std::uint32_t replaces, std::string const& summary, std::string const& body) override;
    Result<bool> starts_at_login() const override;
    Result<void> set_starts_at_login(bool on) override;
    void on_quit_request(std::function<void()> handler) override;
    void on_action_request(std::function<void(int)> const& handler) override { m_on_action_request = handler; }

    GtkPlatformOptions const& options() const { return m_options; }
    // For building the values that answer page messages.
    JSCContext* script_context();
    void window_closed();
    // A later start's request, on the main thread.
    void take_handover(LaunchHandover const& handover);
    // Borrowed, and null when the socket could not be opened, so callers check it first.
    PageSocket* page_socket() const { return m_page_socket.get(); }

private:
    Result<WebKitWebContext*> web_context(WebViewConfig const& web_view);
    void open_page_socket(std::string const& origin);
    static gboolean drain_posted(gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
    GtkWindow* dialog_parent() const;
    // GtkShortcuts takes a callback of this shape and runs it before the press handler, but only
    // for portal presses: an X11 grab brings no token.
    void adopt_activation_token(std::string const& token);

    GtkPlatformOptions m_options;
    std::thread::id m_main_thread;
    std::mutex m_posted_lock;
    std::vector<std::function<void()>> m_posted;
    bool m_drain_scheduled = false;
    GObjectPtr<WebKitWebContext> m_web_context;
    // Null where it could not be opened: pages then use WebKit's messages alone.
    std::unique_ptr<PageSocket> m_page_socket;
    std::vector<std::shared_ptr<GtkPlatformWindow>> m_windows;
    std::unique_ptr<GtkTray> m_tray;
    std::unique_ptr<GtkShortcuts> m_shortcuts;
    std::unique_ptr<GtkSingleInstance> m_single_instance;
    GObjectPtr<JSCContext> m_script_context;
    GMainLoop* m_loop = nullptr;
    // Which display GTK opened, decided once: everything Wayland-only asks this.
    DisplayKind m_display = DisplayKind::Other;
    // $XDG_CONFIG_HOME/autostart/<bundle id>.desktop, read once: GLib caches it anyway.
    std::filesystem::path m_autostart_file;
    std::function<void()> m_on_quit_request;
    std::function<void(int)> m_on_action_request;
    // Set on a Wayland display whose compositor offers data control.
    std::unique_ptr<wayland::DataControlClipboard> m_data_control;
    // Set on an X11 display.
    std::unique_ptr<X11PasteBack> m_x11_paste_back;
    // Set on a Wayland display that names its windows, takes a keyboard of ours and offers data
    // control: all that a paste back needs there.
    std::unique_ptr<wayland::ToplevelWatch> m_toplevels;
    // The seat's keymap when the latest capture began, before our copy keystroke's keyboard came
    // and went.
    std::mutex m_keymap_lock;
    std::optional<std::string> m_capture_keymap;
};

} // namespace quorvel::platform
