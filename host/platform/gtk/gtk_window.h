#pragma once

// Private to the GTK platform: holds toolkit types.
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/committed_page.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/platform.h"

namespace quorvel::platform {

class GtkPlatform;

class GtkPlatformWindow final : public Window, public std::enable_shared_from_this<GtkPlatformWindow> {
public:
    GtkPlatformWindow(
        GtkPlatform& platform, WindowConfig config, WebViewConfig web_view, Platform::WindowEventHandler handler);
    ~GtkPlatformWindow() override;

    Result<void> create(WebKitWebContext* context, bool automation);

    std::string const& label() const override { return m_config.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<bool> is_minimized() const override;
    Result<bool> is_visible() const override;
    void evaluate_script(std::string script) override;

    // Null until a view has been set, since the member starts that way; the pointer is lent,
    // without an added reference.
    WebKitWebView* web_view() const { return m_web_view; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self);
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
    Navigation navigation_for(std::string const& url) const;
    void open_outside(std::string url);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    void first_load_ended();
    // Hands one page message to the page's handler; `answer` gets the page's answer text.
    void deliver(std::string body, std::function<void(std::string answer)> answer);
    static gboolean on_script_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    void dispatch(WindowEvent& event);
    static gboolean on_automation_paint(gpointer self);
    static void on_unmap(GtkWidget*, gpointer self);
    static gboolean on_hidden_a_while(gpointer self);

    GtkPlatform& m_platform;
    WindowConfig m_config;
    WebViewConfig m_web_view_config;
    Platform::WindowEventHandler m_handler;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_web_view = nullptr;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    bool m_minimized = false;
    bool m_first_load_reported = false;
    CommittedPage m_page;
    // Driven runs only: an origin the view may show besides ours, so that a journey can put a page
    // that is not ours in the window.
    std::string m_automation_foreign_origin;
    // Driven runs only: the timer that has the shown page paint now and then (see create()).
    guint m_automation_paint_source = 0;
    guint m_hidden_trim_source = 0;
};

} // namespace quorvel::platform
