#include "app/host_app.h"

#include <iostream>

#include "app/app_services.h"
#include "bridge/navigation_rule.h"
#include "config/asset_handler.h"
#include "config/build_settings.h"

namespace quorvel::app {

std::vector<platform::TrayMenuItem> tray_menu()
{
    using Item = platform::TrayMenuItem;
    return {
        Item{ Item::Kind::Item, "show", "Show" },
        Item{ Item::Kind::Separator, {}, {} },
        Item{ Item::Kind::Item, "quit", "Quit" },
    };
}

Result<std::unique_ptr<HostApp>> HostApp::create(platform::Platform& platform, config::GeneratedContext const& context,
    AfterStart const& after_start, std::string page_key, Lifetime lifetime)
{
    std::unique_ptr<HostApp> app(new HostApp(platform, context));
    app->m_tray_menu = tray_menu();
    app->m_after_start = after_start;
    app->m_lifetime = std::move(lifetime);
    app->m_services = std::make_unique<bridge::HostServices>(platform,
        bridge::HostServicesOptions{ context.package.name, std::string(config::asset_origin), std::move(page_key), 4,
            app->m_lifetime.url_to_open });
    // The sign-in listener, the key-value store and the start at login answer the page's requests
    // beside the bridge's own services; the first two also send their events through the bridge.
    auto& services = *app->m_services;
    app->m_loopback
        = std::make_unique<loopback::LoopbackService>(std::string(config::build::site_url), services, stderr_log());
    register_sign_in(services.handlers(), *app->m_loopback);
    app->m_store = TRY(store::KeyValueStore::create(app->data_directory(), services, stderr_log()));
    register_store(services.handlers(), *app->m_store);
    register_start_at_login(services.handlers(), platform);
    auto* writing = app->m_lifetime.writing_model;
    if (writing == nullptr) {
        app->m_writing_model = std::make_unique<writing_model::WritingModel>(
            writing_model::choice_file(context.bundle_id), writing_model::desktop_keyring(), stderr_log());
        writing = app->m_writing_model.get();
    }
    writing_model::register_writing_model(services.handlers(), *writing);
    // A table entry without its handler (or one of other kinds) would only fail once the page asks.
    TRY(services.check_handlers());
    TRY(app->build());
    return app;
}

Result<void> HostApp::build()
{
    if (m_context.windows.empty())
        return Error::from("the configuration has no window");
    if (m_lifetime.before_window)
        m_lifetime.before_window();
    auto const& main = m_context.windows.front();
    m_platform.on_quit_request([this] { quit(); });
    m_platform.on_action_request([this](int action) { m_services->begin_action(action); });
    m_main_window = TRY(m_platform.create_window(
        main, web_view_config(main.label), [this](platform::Window& window, platform::WindowEvent& event) {
            if (event.kind() == platform::WindowEventKind::FirstLoadEnded)
                finish_start();
            else
                on_window_event(window, event);
        }));
    m_services->add_window(*m_main_window);

    setup_hook(*this);
    return {};
}

// The window comes first: the tray (a D-Bus round trip and a picture written to disk) and the
// update check (a thread and a request) would only delay its first paint.
void HostApp::finish_start()
{
    if (m_started)
        return;
    m_started = true;

    platform::TrayConfig tray;
    tray.image_width = m_context.tray.image.width;
    tray.image_height = m_context.tray.image.height;
    tray.image_rgba = m_context.tray.image.rgba;
    tray.menu = std::move(m_tray_menu);
    auto made = m_platform.create_tray(tray, [this](platform::TrayEvent const& event) { on_tray_event(*this, event); });
    // The window and the shortcut still work without a tray icon.
    if (made.is_error())
        std::cerr << "Quorvel: the tray icon could not be made: " << made.error().message << "\n";

    if (m_after_start)
        m_after_start(*this);
}

platform::WebViewConfig HostApp::web_view_config(std::string const& label)
{
    platform::WebViewConfig config;
    config.startup_script = m_services->startup_script(label);
    config.message_channel = "quorvel";
    config.on_message = [this, label](platform::PageMessage const& message, platform::PageReply reply) {
        m_services->handle(message, std::move(reply), label);
    };
    config.page_origin = std::string(config::asset_origin);
    // Only our page in the window: links, new windows and dropped addresses go to the system
    // opener through openUrl's rules, never into the view.
    config.navigation
        = [origin = config.page_origin](std::string_view url) { return bridge::navigation_for(url, origin); };
    config.open_outside = [this](std::string url) { m_services->open_outside(std::move(url)); };
    config.scheme = std::string(config::asset_scheme);
    std::shared_ptr<config::AssetHandler> handler;
    if (m_context.assets != nullptr)
        handler = std::make_shared<config::AssetHandler>(
            *m_context.assets, config::AssetOrigin{ std::string(config::asset_origin) });
    config.scheme_handler = [handler, may_connect = m_lifetime.page_may_connect](
                                std::string_view url) -> Result<platform::SchemeResponse> {
        if (!handler)
            return Error::from("no assets are embedded");
        auto asset = TRY(handler->serve(url, std::cerr));
        // The page's own origin only: its fetches to the services fail in the page, unsent.
        if (may_connect && !may_connect() && asset.content_type.starts_with("text/html"))
            asset.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
        return platform::SchemeResponse{ asset.status, std::move(asset.content_type), std::move(asset.headers),
            std::move(asset.body) };
    };
    return config;
}

void HostApp::quit()
{
    if (m_lifetime.before_quit)
        m_lifetime.before_quit();
    m_platform.exit_now(0);
}

Result<void> HostApp::run()
{
    auto result = m_platform.run();
    // Only a normal end of the loop gets here; "Quit" ends the process without it.
    if (m_lifetime.before_quit)
        m_lifetime.before_quit();
    m_services->kill_programs();
    m_store->save_all(std::cerr);
    return result;
}

platform::Window* HostApp::window(std::string_view label)
{
    if (m_main_window != nullptr && m_main_window->label() == label)
        return m_main_window;
    return nullptr;
}

namespace {

// The handlers treat window operations as infallible: they fail only once the event
// loop has ended, and no handler runs then.
void must(Result<void> const& result, std::string_view what)
{
    if (result.is_error()) {
        std::cerr << "error while running the Quorvel application: " << what << ": " << result.error().message << "\n";
        std::abort();
    }
}

} // namespace

void on_tray_event(HostApp& app, platform::TrayEvent const& event)
{
    using Kind = platform::TrayEventKind;
    if (event.kind == Kind::MenuItem && event.menu_id == "quit") {
        app.quit();
        return;
    }
    if (event.kind == Kind::MenuItem && event.menu_id == "show") {
        auto& window = app.main_window();
        must(window.set_focus(), "set_focus");
        must(window.show(), "show");
        return;
    }
    if (event.kind == Kind::PrimaryClick) {
        auto& window = app.main_window();
        must(window.show(), "show");
        must(window.set_focus(), "set_focus");
    }
}

void on_window_event(platform::Window& window, platform::WindowEvent& event)
{
    if (event.kind() != platform::WindowEventKind::CloseRequested)
        return;
    must(window.hide(), "hide");
    event.cancel_close();
}

void setup_hook(HostApp& app)
{
    app.platform().set_activation_policy(platform::ActivationPolicy::Accessory);
}

} // namespace quorvel::app
