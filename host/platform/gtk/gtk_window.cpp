// The window and its view: making them, showing, hiding and focusing, their events and loads, and
// the page's messages both ways.
#include "platform/gtk/gtk_window.h"

#include <malloc.h>

#include <cassert>
#include <cstdlib>
#include <filesystem>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/gtk/gtk_platform_impl.h"

namespace quorvel::platform {

GtkPlatformWindow::GtkPlatformWindow(
    GtkPlatform& platform, WindowConfig config, WebViewConfig web_view, Platform::WindowEventHandler handler)
    : m_platform(platform)
    , m_config(std::move(config))
    , m_web_view_config(std::move(web_view))
    , m_handler(std::move(handler))
{
}

GtkPlatformWindow::~GtkPlatformWindow()
{
    if (m_automation_paint_source != 0)
        g_source_remove(m_automation_paint_source);
    if (m_hidden_trim_source != 0)
        g_source_remove(m_hidden_trim_source);
    if (auto* socket = m_platform.page_socket(); socket != nullptr)
        socket->remove_page(this);
    if (m_window != nullptr) {
        // Destroying unmaps: no handler may start a timer that outlives this object.
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

namespace {

bool has_render_node()
{
    std::error_code error;
    std::filesystem::directory_iterator entry("/dev/dri", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

// One page of our own that never navigates away: no back/forward copies of it, no guesses at
// other hosts' addresses.
void tune(WebKitSettings* settings)
{
    webkit_settings_set_enable_page_cache(settings, FALSE);
#if !WEBKIT_CHECK_VERSION(2, 48, 0)
    // Newer engines no longer prefetch names and deprecate the switch.
    webkit_settings_set_enable_dns_prefetching(settings, FALSE);
#endif
    // Without a GPU, "hardware" acceleration means GL drawn by the CPU (Mesa's software
    // rasteriser): its libraries and buffers cost about 58 MB more memory than the engine's own
    // software path (measured), for no speed. Machines with a render node keep the engine's default.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

} // namespace

Result<void> GtkPlatformWindow::create(WebKitWebContext* context, bool automation)
{
    assert(m_platform.is_main_thread());

    // One content manager per view: the 4.1 message signal does not say which view sent it.
    m_content_manager.reset(webkit_user_content_manager_new());
    if (!m_web_view_config.startup_script.empty() && !m_web_view_config.page_origin.empty()) {
        // Our pages only: the script carries the page key.
        auto pattern = m_web_view_config.page_origin + "/*";
        gchar const* const allow[] = { pattern.c_str(), nullptr };
        auto* script = webkit_user_script_new(m_web_view_config.startup_script.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(m_content_manager.get(), script);
        webkit_user_script_unref(script);
    }
    if (automation) {
        if (auto const* origin = std::getenv("QUORVEL_AUTOMATION_FOREIGN_ORIGIN"); origin != nullptr)
            m_automation_foreign_origin = origin;
        // Without hardware acceleration the engine answers WebDriver's screenshot (of the window or
        // of an element) only once the page paints again, which a page at rest never does: the
        // command would wait for ever. A driven window has its page repaint one pixel, by less
        // than an eye can tell, four times a second while it is shown.
        m_automation_paint_source = g_timeout_add(250, on_automation_paint, this);
    }
    if (!m_web_view_config.message_channel.empty()) {
        // The signal must be connected before the handler is registered. The variant with
        // a reply answers through the page's own promise: one message per request instead
        // of a message plus a script evaluation, and measurably faster.
        auto signal = "script-message-with-reply-received::" + m_web_view_config.message_channel;
        g_signal_connect(m_content_manager.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            m_content_manager.get(), m_web_view_config.message_channel.c_str(), nullptr);
    }

    m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
        m_content_manager.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    if (m_web_view == nullptr)
        return Error::from("the web view could not be created");
    tune(webkit_web_view_get_settings(m_web_view));
    if (auto* socket = m_platform.page_socket(); socket != nullptr && m_web_view_config.on_message) {
        std::weak_ptr<GtkPlatformWindow> weak = weak_from_this();
        socket->add_page(
            this,
            [weak](std::uint64_t page) {
                auto window = weak.lock();
                return window && webkit_web_view_get_page_id(window->m_web_view) == page;
            },
            [weak](std::string text, PageSocket::Answer answer) {
                if (auto window = weak.lock())
                    window->deliver(std::move(text), std::move(answer));
            });
    }

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (m_window == nullptr)
        return Error::from("the window could not be created");
    auto* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_config.title.c_str());
    gtk_window_set_default_size(window, m_config.width, m_config.height);
    gtk_window_set_resizable(window, m_config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, m_config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(window, m_config.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, m_config.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, m_config.skip_taskbar ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_window, "unmap", G_CALLBACK(on_unmap), this);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_web_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_web_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(m_web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    webkit_web_view_load_uri(m_web_view, m_config.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(m_web_view));
    if (m_config.visible) {
        gtk_widget_show(m_window);
        if (m_config.focused)
            gtk_window_present(window);
    }
    return {};
}

Result<void> GtkPlatformWindow::show()
{
    std::weak_ptr<GtkPlatformWindow> weak = weak_from_this();
    m_platform.post([weak] {
        if (auto self = weak.lock()) {
            gtk_widget_show(self->m_window);
            gtk_window_present(self->gtk_window());
        }
    });
    return {};
}

Result<void> GtkPlatformWindow::hide()
{
    if (!m_platform.is_main_thread()) {
        std::weak_ptr<GtkPlatformWindow> weak = weak_from_this();
        m_platform.post([weak] {
            if (auto self = weak.lock())
                gtk_widget_hide(self->m_window);
        });
        return {};
    }
    gtk_widget_hide(m_window);
    return {};
}

namespace {

// GTK presents with the time of the last event the app itself received. Focus is asked for
// right after a global shortcut, whose press never reached GTK, so that time predates the
// other application's focus and the X server (or the window manager's focus-stealing
// prevention) would ignore the request. The server's current time is the moment of asking.
guint32 focus_time(GtkWidget* window)
{
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window))
        return gdk_x11_get_server_time(gdk_window);
#else
    (void)window;
#endif
    return GDK_CURRENT_TIME;
}

} // namespace

Result<void> GtkPlatformWindow::set_focus()
{
    if (m_minimized)
        return {};
    std::weak_ptr<GtkPlatformWindow> weak = weak_from_this();
    m_platform.post([weak] {
        if (auto self = weak.lock()) {
            gtk_widget_show(self->m_window);
            gtk_window_present_with_time(self->gtk_window(), focus_time(self->m_window));
            gtk_widget_grab_focus(GTK_WIDGET(self->m_web_view));
        }
    });
    return {};
}

Result<bool> GtkPlatformWindow::is_minimized() const
{
    return m_minimized;
}

Result<bool> GtkPlatformWindow::is_visible() const
{
    return gtk_widget_get_visible(m_window) == TRUE;
}

void GtkPlatformWindow::evaluate_script(std::string script)
{
    std::weak_ptr<GtkPlatformWindow> weak = weak_from_this();
    auto run = [weak, script = std::move(script)] {
        if (auto self = weak.lock()) {
            // The host's scripts carry what only our page may see (a sign-in address, the
            // clipboard): never into another document, nor one on its way out. The extension
            // checks the frame's address again where the script runs.
            if (!self->m_page.is_page_of(self->m_web_view_config.page_origin))
                return;
            // Over the page's socket when it has one: in order with its answers, and faster.
            if (auto* socket = self->m_platform.page_socket();
                socket != nullptr && socket->run_script(self.get(), script))
                return;
            webkit_web_view_evaluate_javascript(self->m_web_view, script.c_str(), static_cast<gssize>(script.size()),
                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    };
    if (m_platform.is_main_thread())
        run();
    else
        m_platform.post(std::move(run));
}

void GtkPlatformWindow::dispatch(WindowEvent& event)
{
    if (m_handler)
        m_handler(*this, event);
}

gboolean GtkPlatformWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    WindowEvent event(WindowEventKind::CloseRequested);
    window->dispatch(event);
    if (event.close_cancelled())
        return TRUE;
    window->m_platform.window_closed();
    return FALSE;
}

gboolean GtkPlatformWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    window->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

namespace {

// The view's own address: at a load's start and redirects, the address asked for; at its commit,
// the committed one.
std::string view_url(WebKitWebView* view)
{
    auto const* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

} // namespace

void GtkPlatformWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    switch (load_event) {
    case WEBKIT_LOAD_STARTED:
        window->m_page.load_started(view_url(view));
        break;
    case WEBKIT_LOAD_REDIRECTED:
        window->m_page.load_redirected(view_url(view));
        break;
    case WEBKIT_LOAD_COMMITTED:
        window->m_page.load_committed(view_url(view));
        break;
    case WEBKIT_LOAD_FINISHED:
        window->m_page.load_finished();
        break;
    }

    // One debug line when the first page has loaded, so any outside tool can time the start of the
    // real program (G_MESSAGES_DEBUG=Quorvel shows it).
    if (load_event != WEBKIT_LOAD_FINISHED || window->m_first_load_reported)
        return;
    g_log("Quorvel", G_LOG_LEVEL_DEBUG, "first load finished: %s", webkit_web_view_get_uri(view));
    window->first_load_ended();
}

// Whatever waits for the first load must not wait for ever when the page's process dies first.
void GtkPlatformWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    window->m_page.process_gone();
    if (!window->m_first_load_reported)
        window->first_load_ended();
}

void GtkPlatformWindow::first_load_ended()
{
    m_first_load_reported = true;
    WindowEvent event(WindowEventKind::FirstLoadEnded);
    dispatch(event);
}

gboolean GtkPlatformWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self)
{
    WindowEvent event(WindowEventKind::Focused);
    static_cast<GtkPlatformWindow*>(self)->dispatch(event);
    return FALSE;
}

gboolean GtkPlatformWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self)
{
    WindowEvent event(WindowEventKind::Unfocused);
    static_cast<GtkPlatformWindow*>(self)->dispatch(event);
    return FALSE;
}

// Shown, the app's heap grows with what drawing and the page's messages need; once hidden, what
// was freed is kept by malloc for reuse unless handed back. A few seconds after the window goes,
// when the last paint and the page's own hiding are over, its free pages go back to the system.
constexpr guint hidden_trim_delay_s = 3;

void GtkPlatformWindow::on_unmap(GtkWidget*, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    if (window->m_hidden_trim_source != 0)
        g_source_remove(window->m_hidden_trim_source);
    window->m_hidden_trim_source
        = g_timeout_add_seconds_full(G_PRIORITY_LOW, hidden_trim_delay_s, on_hidden_a_while, self, nullptr);
}

gboolean GtkPlatformWindow::on_hidden_a_while(gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    window->m_hidden_trim_source = 0;
    if (window->m_window == nullptr || !gtk_widget_get_mapped(window->m_window))
        malloc_trim(0);
    return G_SOURCE_REMOVE;
}

gboolean GtkPlatformWindow::on_automation_paint(gpointer self)
{
    // In a world of its own, so that none of the page's names changes; outside <body>, fixed and
    // untouchable, so that nothing in the page's layout or events does.
    static constexpr char const* paint = R"js((() => {
  const root = document.documentElement;
  if (!root) return;
  let dot = root.querySelector(":scope > quorvel-automation-paint");
  if (!dot) {
    dot = document.createElement("quorvel-automation-paint");
    dot.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none; opacity: 0.01";
    root.appendChild(dot);
  }
  dot.style.background = dot.style.background === "black" ? "white" : "black";
})();)js";
    auto* window = static_cast<GtkPlatformWindow*>(self);
    if (window->m_window != nullptr && gtk_widget_get_mapped(window->m_window))
        webkit_web_view_evaluate_javascript(
            window->m_web_view, paint, -1, "quorvel-automation", nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

void GtkPlatformWindow::deliver(std::string body, std::function<void(std::string answer)> answer)
{
    PageMessage message;
    message.body = std::move(body);
    // Where the sender is, as the UI process knows it, not what the page says.
    message.page_url = m_page.sender_url(m_web_view_config.page_origin);
    m_web_view_config.on_message(std::move(message), std::move(answer));
}

gboolean GtkPlatformWindow::on_script_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    if (!window->m_web_view_config.on_message)
        return FALSE;
    std::string body;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        body = text;
        g_free(text);
    }

    // The reply is only ever touched on the main thread: answers from workers are posted.
    struct ReplyHandle {
        explicit ReplyHandle(WebKitScriptMessageReply* owned)
            : reply(owned)
        {
        }
        ReplyHandle(ReplyHandle const&) = delete;
        ReplyHandle& operator=(ReplyHandle const&) = delete;
        ~ReplyHandle() { webkit_script_message_reply_unref(reply); }
        WebKitScriptMessageReply* reply;
    };
    auto handle = std::make_shared<ReplyHandle>(webkit_script_message_reply_ref(reply));
    auto& platform = window->m_platform;
    window->deliver(std::move(body), [handle, &platform](std::string text) mutable {
        // Moved out, so that the last reference always goes on the main thread.
        auto answer = [handle = std::move(handle), text = std::move(text), &platform] {
            GObjectPtr<JSCValue> result(jsc_value_new_string(platform.script_context(), text.c_str()));
            webkit_script_message_reply_return_value(handle->reply, result.get());
        };
        if (platform.is_main_thread())
            answer();
        else
            platform.post(std::move(answer));
    });
    return TRUE;
}

} // namespace quorvel::platform
