// Which addresses the window's view shows, and where the others go: every navigation, new window
// and window.open of any frame passes here.
#include "platform/gtk/gtk_window.h"

#include <string>
#include <utility>

namespace quorvel::platform {

Navigation GtkPlatformWindow::navigation_for(std::string const& url) const
{
    if (is_page_of(m_automation_foreign_origin, url))
        return Navigation::Show;
    if (m_web_view_config.navigation)
        return m_web_view_config.navigation(url);
    return is_page_of(m_web_view_config.page_origin, url) ? Navigation::Show : Navigation::Refuse;
}

void GtkPlatformWindow::open_outside(std::string url)
{
    if (m_web_view_config.open_outside)
        m_web_view_config.open_outside(std::move(url));
}

namespace {

std::string request_url(WebKitURIRequest* request)
{
    auto const* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

} // namespace

// Every address any frame is to show: a link (clicked, middle-clicked, opened from the menu), a
// script's navigation, a dropped link, a new window. Only our page is shown; the rest goes to the
// system opener or nowhere, and the view keeps our page.
gboolean GtkPlatformWindow::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto url = request_url(webkit_navigation_action_get_request(action));
        auto navigation = window->navigation_for(url);
        // No new window is ever made; what it would have shown goes where a navigation would.
        if (navigation == Navigation::Show && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (navigation == Navigation::OpenOutside)
            window->open_outside(std::move(url));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Nothing is downloaded: what the view cannot show is dropped.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for a new view without a policy decision first.
GtkWidget* GtkPlatformWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    auto* window = static_cast<GtkPlatformWindow*>(self);
    auto url = request_url(webkit_navigation_action_get_request(action));
    if (window->navigation_for(url) == Navigation::OpenOutside)
        window->open_outside(std::move(url));
    return nullptr;
}

} // namespace quorvel::platform
