// The platform's start (the single instance, the display) and its parts: the clipboard and paste-back
// helpers the display allows, the windows, the tray, the shortcuts; and where the user's data lives.
#include "platform/gtk/gtk_platform_impl.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/copy_way.h"

#include <algorithm>
#include <cassert>
#include <filesystem>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace quorvel::platform {

namespace {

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
    claim_options.action = options.action;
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

} // namespace quorvel::platform
