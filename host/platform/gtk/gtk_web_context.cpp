// The one web context of our windows (its data and cache folders, its memory limits, our scheme, the
// page socket, WebDriver's sessions on driven runs) and the script context that page answers are
// made in.
#include "platform/gtk/gtk_platform_impl.h"

#include "platform/gtk/gtk_uri_scheme.h"
#include "platform/page_socket/page_extension_image.h"

#include <cassert>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

namespace quorvel::platform {

namespace {

// The engine's memory pressure handlers check a process's use every poll interval and release
// caches above the conservative share of the limit (a third), more above the strict share (a half).
// The default limit follows the machine's memory; our one small page needs far less, so growth over
// a long day is trimmed. Both limits sit above what the processes use at rest (web about 120 MB,
// network about 30 MB), so an idle app is not trimmed on every check. Each check costs the web
// process a CPU tick (measured with the window hidden): every 5 minutes instead of every 30 s keeps
// a hidden window quiet, and growth is slow enough for that.
constexpr unsigned web_memory_limit_mb = 512;
constexpr unsigned network_memory_limit_mb = 128;
constexpr double memory_poll_seconds = 300;

WebKitMemoryPressureSettings* memory_pressure_settings(unsigned limit_mb)
{
    auto* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(settings, memory_poll_seconds);
    return settings;
}

} // namespace

void GtkPlatform::open_page_socket(std::string const& origin)
{
    if (origin.empty())
        return;
    // A driven run may take WebKit's messages alone, as a page does where the socket cannot open,
    // so that the journeys cover that way too.
    if (m_options.automation) {
        if (char const* way = std::getenv("QUORVEL_AUTOMATION_TRANSPORT"); way != nullptr) {
            if (std::string_view(way) == "messages") {
                std::cerr
                    << "page socket: off (QUORVEL_AUTOMATION_TRANSPORT=messages); the page uses WebKit's messages\n";
                return;
            }
            if (std::string_view(way) != "socket")
                std::cerr << "QUORVEL_AUTOMATION_TRANSPORT: \"" << way
                          << "\" is neither socket nor messages; using the socket\n";
        }
    }
    auto opened = PageSocket::open(page_extension_image());
    if (opened.is_error()) {
        std::cerr << "page socket: " << opened.error().message << "; the page uses WebKit's messages\n";
        return;
    }
    m_page_socket = std::move(opened.value());
    // Before the web process starts: it loads the extension and connects as it starts.
    webkit_web_context_set_web_extensions_directory(m_web_context.get(), m_page_socket->extension_folder().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_web_context.get(), g_variant_new("(ss)", m_page_socket->socket_path().c_str(), origin.c_str()));
}

Result<WebKitWebContext*> GtkPlatform::web_context(WebViewConfig const& web_view)
{
    if (m_web_context)
        return m_web_context.get();

    // A persistent data manager keeps local storage (the session, the theme) across runs.
    auto data_dir = data_directory(m_options.bundle_id);
    auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / m_options.bundle_id;
    auto data_path = (data_dir / "webview").string();
    auto cache_path = (cache_dir / "webview").string();
    // Before the data manager: its network process takes the settings when it starts.
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> network_memory(
        memory_pressure_settings(network_memory_limit_mb), webkit_memory_pressure_settings_free);
    webkit_website_data_manager_set_memory_pressure_settings(network_memory.get());
    std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> web_memory(
        memory_pressure_settings(web_memory_limit_mb), webkit_memory_pressure_settings_free);
    GObjectPtr<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
            data_path.c_str(), "base-cache-directory", cache_path.c_str(), nullptr)));
    if (!manager)
        return Error::from("the web view's data store could not be created");
    m_web_context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
        "memory-pressure-settings", web_memory.get(), nullptr)));
    if (!m_web_context)
        return Error::from("the web view's context could not be created");
    // One page of our own for the whole day: nothing worth keeping beyond what a viewer of one
    // document keeps.
    webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The windows refuse what they cannot show; whatever still turns into a download stops here.
    g_signal_connect(m_web_context.get(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    open_page_socket(web_view.page_origin);

    if (!web_view.scheme.empty() && web_view.scheme_handler)
        register_uri_scheme(m_web_context.get(), web_view.scheme, web_view.scheme_handler);

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
        g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return m_web_context.get();
}

JSCContext* GtkPlatform::script_context()
{
    assert(is_main_thread());
    if (!m_script_context)
        m_script_context.reset(jsc_context_new());
    return m_script_context.get();
}

void GtkPlatform::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    auto* platform = static_cast<GtkPlatform*>(self);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, platform->m_options.application_name.c_str());
    guint64 parts[3] = { 0, 0, 0 };
    std::string_view version = platform->m_options.application_version;
    for (auto& part : parts) {
        auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), part);
        if (error != std::errc() || end == version.data() + version.size() || *end != '.')
            break;
        version.remove_prefix(static_cast<std::size_t>(end - version.data()) + 1);
    }
    webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkPlatform::on_automation_create_web_view(WebKitAutomationSession*, gpointer self)
{
    // The driver talks to the one window we already have.
    auto* platform = static_cast<GtkPlatform*>(self);
    if (platform->m_windows.empty())
        return nullptr;
    return platform->m_windows.front()->web_view();
}

} // namespace quorvel::platform
