#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/host_services.h"
#include "config/context.h"
#include "loopback/loopback_service.h"
#include "platform/platform.h"
#include "store/key_value_store.h"
#include "writing_model/writing_model_service.h"

namespace quorvel::app {

// The host's application object: the platform's event loop, the window `main`,
// the tray and the generated context, for the whole life of the process.
class HostApp {
public:
    // Runs once, after the tray is made, when the window's first page load has ended: where the
    // update check starts.
    using AfterStart = std::function<void(HostApp&)>;

    // Around the app's life: before the window's page starts loading, and before the process ends
    // on "Quit" or the system's request to end.
    struct Lifetime {
        std::function<void()> before_window;
        std::function<void()> before_quit;
        // Asked when the page is served: false keeps the page's requests from leaving it (a local
        // server that did not prove it is this install's must get nothing of the user's).
        std::function<bool()> page_may_connect;
        // The system opener's addresses, after openUrl's rule (HostServicesOptions::url_to_open).
        std::function<Result<std::string>(std::string const&)> url_to_open;
        // The writing model the settings choose, shared with the local server's start; when
        // absent the app keeps one of its own (its choice file and the desktop's keyring).
        writing_model::WritingModel* writing_model;
    };

    // `page_key` is made at random when empty; only the automation build's journeys name one.
    static Result<std::unique_ptr<HostApp>> create(platform::Platform& platform,
        config::GeneratedContext const& context, AfterStart const& after_start = {}, std::string page_key = {},
        Lifetime lifetime = {});

    Result<void> run();

    platform::Platform& platform() { return m_platform; }
    config::GeneratedContext const& context() const { return m_context; }
    config::PackageInfo const& package() const { return m_context.package; }
    platform::Window* window(std::string_view label);
    platform::Window& main_window() { return *m_main_window; }
    std::filesystem::path data_directory() const { return m_platform.data_directory(m_context.bundle_id); }
    bridge::HostServices& services() { return *m_services; }
    // Ends the process as "Quit" does.
    void quit();

private:
    HostApp(platform::Platform& platform, config::GeneratedContext const& context)
        : m_platform(platform)
        , m_context(context)
    {
    }

    Result<void> build();
    // What the first paint does not need: the tray and the after-start work.
    void finish_start();
    platform::WebViewConfig web_view_config(std::string const& label);

    platform::Platform& m_platform;
    config::GeneratedContext const& m_context;
    platform::Window* m_main_window = nullptr;
    std::unique_ptr<bridge::HostServices> m_services;
    std::unique_ptr<loopback::LoopbackService> m_loopback;
    std::unique_ptr<store::KeyValueStore> m_store;
    std::unique_ptr<writing_model::WritingModel> m_writing_model;
    std::vector<platform::TrayMenuItem> m_tray_menu;
    AfterStart m_after_start;
    Lifetime m_lifetime;
    bool m_started = false;
};

std::vector<platform::TrayMenuItem> tray_menu();

// Tray menu and tray clicks. Note the two orders: the menu item focuses and then shows,
// the icon click shows and then focuses.
void on_tray_event(HostApp& app, platform::TrayEvent const& event);

// A close request only hides the window, so the page keeps its state and listeners.
void on_window_event(platform::Window& window, platform::WindowEvent& event);

// The menu-bar accessory policy: no Dock icon, no menu bar of our own.
void setup_hook(HostApp& app);

} // namespace quorvel::app
