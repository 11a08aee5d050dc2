#include "platform/gtk/gtk_platform_impl.h"

#include "platform/freedesktop/autostart_entry.h"
#include "platform/page_socket/page_extension_image.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/copy_way.h"
#include "platform/wayland/virtual_keyboard_copy.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string_view>

#include <gdk/gdk.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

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

// Whether the compositor takes a keyboard of ours, the way a paste keystroke goes out there.
bool wayland_keyboard_available()
{
    auto connection = wayland::Connection::open();
    if (connection.is_error())
        return false;
    auto ways = wayland::copy_ways(connection.value()->globals(), false);
    return std::find(ways.begin(), ways.end(), wayland::CopyWay::VirtualKeyboard) != ways.end();
}

DisplayKind display_kind()
{
    auto* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (display != nullptr && GDK_IS_X11_DISPLAY(display))
        return DisplayKind::X11;
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display))
        return DisplayKind::Wayland;
#endif
    return DisplayKind::Other;
}

} // namespace

Result<GtkPlatformStart> create_gtk_platform(int& argc, char**& argv, GtkPlatformOptions options)
{
    // Before the display: a start that hands over to the running instance needs none.
    GtkSingleInstance::ClaimOptions claim_options;
    claim_options.takeover
        = options.automation ? GtkSingleInstance::Takeover::Replace : GtkSingleInstance::Takeover::HandOver;
    claim_options.replacement
        = options.replaceable ? GtkSingleInstance::Replacement::Allowed : GtkSingleInstance::Replacement::Refused;
    auto claim = TRY(GtkSingleInstance::claim(options.bundle_id, options.request, claim_options));
    if (claim.outcome == GtkSingleInstance::Claim::Outcome::HandedOver)
        return GtkPlatformStart{};
    // Natively on Wayland in a Wayland session, X11 otherwise (GDK_BACKEND still narrows this).
    gdk_set_allowed_backends("wayland,x11");
    if (!gtk_init_check(&argc, &argv))
        return Error::from("cannot open the display (is WAYLAND_DISPLAY or DISPLAY set?)");
    g_set_application_name(options.application_name.c_str());
    g_set_prgname(options.bundle_id.c_str());
    return GtkPlatformStart{ std::make_unique<GtkPlatform>(std::move(options), std::move(claim.instance)) };
}

GtkPlatform::GtkPlatform(GtkPlatformOptions options, std::unique_ptr<GtkSingleInstance> single_instance)
    : m_options(std::move(options))
    , m_main_thread(std::this_thread::get_id())
    , m_single_instance(std::move(single_instance))
    , m_display(display_kind())
    , m_autostart_file(
          std::filesystem::path(g_get_user_config_dir()) / "autostart" / (m_options.bundle_id + ".desktop"))
{
    if (m_single_instance)
        m_single_instance->set_handler([this](LaunchHandover const& handover) { take_handover(handover); });
    // On Wayland GTK's clipboard only follows the seat while one of our windows has the
    // keyboard; a capture reads it while another program has it. Data control, where the
    // compositor offers it, sees the clipboard whoever has the focus.
    if (m_display == DisplayKind::Wayland) {
        if (auto clipboard = wayland::DataControlClipboard::connect(); clipboard.is_ok())
            m_data_control = clipboard.release_value();
    }
    if (m_display == DisplayKind::X11)
        m_x11_paste_back = std::make_unique<X11PasteBack>();
    if (m_data_control && wayland_keyboard_available()) {
        if (auto toplevels = wayland::ToplevelWatch::connect(m_options.bundle_id); toplevels.is_ok())
            m_toplevels = toplevels.release_value();
    }
}

GtkPlatform::~GtkPlatform()
{
    if (m_loop != nullptr)
        g_main_loop_unref(m_loop);
}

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

    if (!web_view.scheme.empty() && web_view.scheme_handler) {
        auto* handler = new std::function<Result<SchemeResponse>(std::string_view)>(web_view.scheme_handler);
        webkit_web_context_register_uri_scheme(
            m_web_context.get(), web_view.scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto& serve = *static_cast<std::function<Result<SchemeResponse>(std::string_view)>*>(data);
                auto result = serve(webkit_uri_scheme_request_get_uri(request));
                if (result.is_error()) {
                    GErrorPtr error(g_error_new_literal(
                        g_quark_from_static_string("quorvel-asset"), 1, result.error().message.c_str()));
                    webkit_uri_scheme_request_finish_error(request, error.get());
                    return;
                }
                auto& response = result.value();
                // The stream reads the body in place; the GBytes holds a reference until it is done.
                using Body = std::shared_ptr<std::vector<std::uint8_t> const>;
                auto* held
                    = new Body(response.body ? response.body : std::make_shared<std::vector<std::uint8_t> const>());
                auto size = static_cast<gint64>((*held)->size());
                auto* bytes = g_bytes_new_with_free_func(
                    (*held)->data(), (*held)->size(), [](gpointer body) { delete static_cast<Body*>(body); }, held);
                GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
                g_bytes_unref(bytes);
                GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
                webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
                webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
                auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
                for (auto const& [name, value] : response.headers)
                    soup_message_headers_append(headers, name.c_str(), value.c_str());
                soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
                webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
                webkit_uri_scheme_request_finish_with_response(request, reply.get());
            },
            handler,
            [](gpointer data) { delete static_cast<std::function<Result<SchemeResponse>(std::string_view)>*>(data); });
    }

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
        g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return m_web_context.get();
}

Result<Window*> GtkPlatform::create_window(
    WindowConfig const& config, WebViewConfig web_view, WindowEventHandler on_event)
{
    assert(is_main_thread());
    auto* context = TRY(web_context(web_view));
    auto window = std::make_shared<GtkPlatformWindow>(*this, config, std::move(web_view), std::move(on_event));
    TRY(window->create(context, m_options.automation));
    m_windows.push_back(window);
    return static_cast<Window*>(window.get());
}

Result<void> GtkPlatform::create_tray(TrayConfig const& config, TrayEventHandler on_event)
{
    assert(is_main_thread());
    auto tray = std::make_unique<GtkTray>(config, std::move(on_event));
    auto icons = std::filesystem::path(g_get_user_cache_dir()) / m_options.bundle_id / "icons";
    TRY(tray->create(m_options.bundle_id, icons));
    m_tray = std::move(tray);
    return {};
}

void GtkPlatform::set_activation_policy(ActivationPolicy)
{
    // Linux desktops have no per-application Dock or menu bar to hide: the accessory
    // policy is the default state, so there is nothing to apply here.
}

Result<void> GtkPlatform::run()
{
    assert(is_main_thread());
    if (m_loop == nullptr)
        m_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_loop);
    return {};
}

void GtkPlatform::window_closed()
{
    // A window that was allowed to close ends the loop, as the last window of a
    // GTK program would.
    if (m_loop != nullptr)
        g_main_loop_quit(m_loop);
}

void GtkPlatform::post(std::function<void()> task)
{
    // Bursts of posts share one idle callback.
    std::lock_guard lock(m_posted_lock);
    m_posted.push_back(std::move(task));
    if (!m_drain_scheduled) {
        m_drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
    }
}

gboolean GtkPlatform::drain_posted(gpointer self)
{
    auto* platform = static_cast<GtkPlatform*>(self);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(platform->m_posted_lock);
        tasks.swap(platform->m_posted);
        platform->m_drain_scheduled = false;
    }
    for (auto& task : tasks)
        task();
    return G_SOURCE_REMOVE;
}

void GtkPlatform::exit_now(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

GtkWindow* GtkPlatform::dialog_parent() const
{
    for (auto const& window : m_windows) {
        if (gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())))
            return window->gtk_window();
    }
    return nullptr;
}

void GtkPlatform::show_message(std::string const& title, std::string const& message)
{
    assert(is_main_thread());
    auto* dialog = gtk_message_dialog_new(
        dialog_parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

bool GtkPlatform::ask(Question const& question)
{
    assert(is_main_thread());
    // The title is also the bold heading, as an alert shows it on macOS: desktops that draw no title
    // bar on message dialogs would otherwise never show it.
    auto* dialog = gtk_message_dialog_new(
        dialog_parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.cancel_label.c_str(), GTK_RESPONSE_NO,
        question.ok_label.c_str(), GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    auto response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
}

std::filesystem::path GtkPlatform::data_directory(std::string_view bundle_id) const
{
    // g_get_user_data_dir honours XDG_DATA_HOME and falls back to ~/.local/share.
    return std::filesystem::path(g_get_user_data_dir()) / std::string(bundle_id);
}

Result<void> GtkPlatform::register_hot_key(HotKey const& key, std::function<void()> on_press)
{
    assert(is_main_thread());
    if (!m_shortcuts)
        m_shortcuts = std::make_unique<GtkShortcuts>(
            m_options.application_name, m_display, [this](std::string const& token) { adopt_activation_token(token); });
    return m_shortcuts->add(key, std::move(on_press));
}

Result<void> GtkPlatform::unregister_hot_key(HotKey const& key)
{
    assert(is_main_thread());
    if (!m_shortcuts)
        return {};
    return m_shortcuts->remove(key);
}

namespace {

// GTK's clipboard lives on the main thread; workers wait for it there, but not forever.
constexpr auto clipboard_wait = std::chrono::seconds(5);

} // namespace

Result<std::optional<std::string>> GtkPlatform::read_clipboard_text()
{
    if (is_main_thread())
        return Error::from("the clipboard is read from a worker thread");
    if (m_data_control)
        return m_data_control->read_text();
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    post([promise] {
        auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, gchar const* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> owned(
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
                (*owned)->set_value(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            },
            holder);
    });
    if (future.wait_for(clipboard_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    return future.get();
}

Result<void> GtkPlatform::write_clipboard_text(std::string const& text)
{
    if (is_main_thread())
        return Error::from("the clipboard is written from a worker thread");
    if (m_data_control)
        return m_data_control->write_text(text);
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([promise, text] {
        // Setting text takes ownership of the selection and drops every earlier type.
        gtk_clipboard_set_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
        promise->set_value();
    });
    if (future.wait_for(clipboard_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    return {};
}

namespace {

// Runs `task` on the main thread and waits for its answer, but not forever.
template<typename T> Result<T> on_main(GtkPlatform& platform, std::function<Result<T>()> task)
{
    if (platform.is_main_thread())
        return task();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    platform.post([promise, task = std::move(task)] { promise->set_value(task()); });
    if (future.wait_for(clipboard_wait) != std::future_status::ready)
        return Error::from("the desktop did not answer");
    return future.get();
}

Error no_paste_back()
{
    return Error::from("this desktop cannot send keys to another program");
}

} // namespace

std::optional<ForeignWindow> GtkPlatform::focused_foreign_window()
{
    if (m_toplevels) {
        auto window = m_toplevels->focused();
        std::optional<std::string> keymap;
        if (auto connection = wayland::Connection::open(); window && connection.is_ok()) {
            if (auto read = wayland::seat_keymap(*connection.value()); read.is_ok())
                keymap = read.release_value();
        }
        std::lock_guard lock(m_keymap_lock);
        m_capture_keymap = std::move(keymap);
        return window;
    }
    if (!m_x11_paste_back)
        return std::nullopt;
    auto found = on_main<std::optional<ForeignWindow>>(
        *this, [this]() -> Result<std::optional<ForeignWindow>> { return m_x11_paste_back->focused_window(); });
    return found.is_ok() ? found.value() : std::nullopt;
}

Result<void> GtkPlatform::focus_foreign_window(ForeignWindow const& window)
{
    if (m_toplevels)
        return m_toplevels->activate(window);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<void>(*this, [this, window] { return m_x11_paste_back->focus(window); });
}

Result<ForeignFocus> GtkPlatform::foreign_focus(ForeignWindow const& window)
{
    if (m_toplevels)
        return m_toplevels->focus_of(window);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<ForeignFocus>(
        *this, [this, window]() -> Result<ForeignFocus> { return m_x11_paste_back->focus_of(window); });
}

Result<void> GtkPlatform::offer_clipboard_text(std::string const& text, ForeignWindow const& reader)
{
    if (m_toplevels)
        return m_data_control->write_text(text);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<void>(*this, [this, text, reader] { return m_x11_paste_back->offer(text, reader); });
}

Result<void> GtkPlatform::press_paste(PasteChord chord)
{
    if (m_toplevels) {
        // Wayland does not say who reads an offer: only readers after the keystroke count.
        m_sent_at_keystroke = m_data_control->texts_sent();
        auto connection = TRY(wayland::Connection::open());
        std::lock_guard lock(m_keymap_lock);
        return wayland::type_paste_keystroke(*connection, chord == PasteChord::ControlShiftV, m_capture_keymap);
    }
    if (!m_x11_paste_back)
        return no_paste_back();
    return m_x11_paste_back->press(chord);
}

Result<bool> GtkPlatform::wait_for_clipboard_taken(std::chrono::milliseconds limit)
{
    if (m_toplevels) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_data_control->texts_sent() == m_sent_at_keystroke) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One paste may read the offer more than once (GTK asks for one type, then for another), and
        // a clipboard given back between the two is what gets pasted: wait until the reads stop.
        constexpr auto settled = std::chrono::milliseconds(300);
        auto reads = m_data_control->texts_sent();
        auto last_read = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last_read < settled && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (auto now_reads = m_data_control->texts_sent(); now_reads != reads) {
                reads = now_reads;
                last_read = std::chrono::steady_clock::now();
            }
        }
        return true;
    }
    if (!m_x11_paste_back)
        return no_paste_back();
    return m_x11_paste_back->wait_until_taken(limit);
}

std::optional<std::filesystem::path> GtkPlatform::program_path(std::string_view name) const
{
    // The copy script's runner is our own helper, installed beside the program: it sends
    // the copy keystroke through XTest on X11 and the compositor's best way on Wayland.
    if (name != "osascript")
        return std::nullopt;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self.parent_path() / "quorvel-osascript";
}

Result<bool> GtkPlatform::starts_at_login() const
{
    return autostart_entry_exists(m_autostart_file);
}

Result<void> GtkPlatform::set_starts_at_login(bool on)
{
    if (!on)
        return remove_autostart_entry(m_autostart_file);
    // The program itself, not a link to it: the entry keeps working whatever PATH the session has.
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error::from("cannot tell where the program is: " + error.message());
    auto text = TRY(autostart_entry_text(AutostartEntry{ m_options.application_name, "Writing assistant in the tray",
        m_options.bundle_id, program, { "--background" } }));
    return write_autostart_entry(m_autostart_file, text);
}

void GtkPlatform::on_quit_request(std::function<void()> handler)
{
    assert(is_main_thread());
    bool const first = !m_on_quit_request;
    m_on_quit_request = std::move(handler);
    if (!first)
        return;
    // As at a logout: the session manager's SIGTERM, or Ctrl+C in a terminal.
    for (int signal : { SIGTERM, SIGINT }) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                auto* platform = static_cast<GtkPlatform*>(self);
                if (platform->m_on_quit_request)
                    platform->m_on_quit_request();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

std::vector<std::string> GtkPlatform::program_environment() const
{
    // Started programs get an empty environment, except what reaching the display takes. On
    // Wayland the copy helper also needs the session bus (the desktop portal) and our data
    // folder (where the portal's permission is remembered).
    std::vector<std::string> environment;
    auto keep = [&environment](char const* name) {
        if (auto const* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    };
    for (auto const* name : { "DISPLAY", "XAUTHORITY" })
        keep(name);
    if (m_display == DisplayKind::Wayland) {
        for (auto const* name :
            { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_DATA_HOME" })
            keep(name);
    }
    return environment;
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
