#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_app.h"
#include "app/update_start.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "local_server/local_trust.h"
#include "local_server/process_launcher.h"
#include "local_server/server_supervisor.h"
#include "platform/gtk/gtk_platform.h"
#include "writing_model/writing_model_service.h"

namespace {

bool has_argument(int argc, char** argv, char const* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The number after `--action`, one of the eight; 0 when there is none.
int action_argument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--action") == 0) {
            std::string_view number(argv[i + 1]);
            return number.size() == 1 && number[0] >= '1' && number[0] <= '8' ? number[0] - '0' : 0;
        }
    }
    return 0;
}

// The product build knows three arguments, `--capture` and `--action <n>` (what a key bound in the
// desktop's own keyboard settings runs) and `--background` (the start at login); only the
// automation test build knows one more.
bool automation_requested(int argc, char** argv)
{
    if constexpr (quorvel::config::build::automation)
        return has_argument(argc, argv, "--automation");
    return false;
}

// In a driven run the journeys may fix the page key, so that a page that is not ours can be seen
// trying the real one.
std::string automation_page_key(bool automation)
{
    char const* key = automation ? std::getenv("QUORVEL_AUTOMATION_PAGE_KEY") : nullptr;
    return key != nullptr ? key : "";
}

// Test builds meet the servers their journeys start; only the journey of the local server itself
// has the app bring its own.
bool supervises_local_server()
{
    if constexpr (quorvel::config::build::automation) {
        char const* asked = std::getenv("QUORVEL_AUTOMATION_LOCAL_SERVER");
        return asked != nullptr && std::string_view(asked) == "1";
    }
    return true;
}

// What the server keeps of our environment: where home is, and what the sanitizer build reads.
std::vector<std::string> server_environment()
{
    std::vector<std::string> environment;
    for (auto const* name : { "HOME", "PATH", "LANG", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS" }) {
        if (auto const* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

std::unique_ptr<quorvel::local_server::ServerSupervisor> local_server_supervisor(quorvel::platform::Platform& host,
    std::filesystem::path const& executable, quorvel::local_server::ServerLauncher& launcher,
    quorvel::writing_model::WritingModel& writing)
{
    namespace local = quorvel::local_server;
    namespace build = quorvel::config::build;
    auto log = quorvel::stderr_log();
    local::SupervisorOptions options;
    if (supervises_local_server()) {
        auto address = local::local_service_address(build::auth_url, build::site_url);
        if (address.is_error())
            log("local server: " + address.error().message);
        else
            options.address = address.value();
    }
    // Our folder holds the server too; its data is the user's, beside the app's own.
    options.program = executable.parent_path() / "quorvel-server";
    options.data_folder = host.data_directory("quorvel-server");
    options.environment = server_environment();
    // The key reaches the server through its environment alone, never its command line.
    options.model_arguments = [&writing] { return writing.server_arguments(); };
    options.model_environment = [&writing] { return writing.server_environment(); };
    // Only a server that holds this install's secret is ours: another account's on our port is not.
    auto probe = [address = options.address, data = options.data_folder] {
        return local::probe_server(
            *address, std::string(build::auth_anon_key), [&data] { return local::read_install_secret(data); },
            std::chrono::seconds(2));
    };
    return std::make_unique<local::ServerSupervisor>(std::move(options), probe, launcher, log);
}

quorvel::Result<void> run(int& argc, char**& argv)
{
    // Taken before GTK removes its own options: a restart after an update passes them all again,
    // except the start at login's: the user, who has just agreed to the update, keeps the window.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::erase(arguments, "--background");
    quorvel::app::ProcessStart const process{ quorvel::app::running_executable(argv[0]), std::move(arguments) };
    using quorvel::platform::LaunchRequest;
    int const action = action_argument(argc, argv);
    // An action's first start runs in the background: nothing of ours is shown for it.
    bool const background = has_argument(argc, argv, "--background") || action != 0;
    // A start at login has the tray and the page (so that the shortcut works), and no window until
    // the first capture or tray click.
    auto context = quorvel::config::generated_context();
    if (background && !context.windows.empty())
        context.windows.front().visible = false;
    bool const automation = automation_requested(argc, argv);
    quorvel::platform::GtkPlatformOptions options{ context.package.name, context.package.version, context.bundle_id,
        automation,
        has_argument(argc, argv, "--capture") ? LaunchRequest::Capture
            : action != 0                     ? LaunchRequest::Action
            : background                      ? LaunchRequest::Background
                                              : LaunchRequest::Show,
        action, quorvel::config::build::automation };
    auto start = TRY(quorvel::platform::create_gtk_platform(argc, argv, std::move(options)));
    // The instance already running took the request.
    if (!start.platform)
        return {};
    auto& host = *start.platform;
    // Started before the window is made, so that the two get ready side by side.
    quorvel::local_server::ProcessLauncher launcher;
    quorvel::writing_model::WritingModel writing(quorvel::writing_model::choice_file(context.bundle_id),
        quorvel::writing_model::desktop_keyring(), quorvel::stderr_log());
    auto server = local_server_supervisor(host, process.executable, launcher, writing);
    writing.link_server({ [&server] {
                             using State = quorvel::local_server::ServerSupervisor::State;
                             using Owner = quorvel::writing_model::ServerOwner;
                             auto const state = server->state();
                             if (state == State::Started || state == State::Starting)
                                 return Owner::Own;
                             return state == State::AlreadyRunning ? Owner::ByHand : Owner::Elsewhere;
                         },
        [&server] { server->restart(); } });
    server->start();
    auto const gate = std::make_shared<quorvel::local_server::ServiceGate>(
        server->address(), host.data_directory("quorvel-server"),
        [&server] {
            using State = quorvel::local_server::ServerSupervisor::State;
            return server->state() == State::AlreadyRunning || server->state() == State::Started;
        },
        [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        });
    auto app = TRY(quorvel::app::HostApp::create(host, context,
        // The new release brings up a server of its own: this one's goes first.
        [&](quorvel::app::HostApp&) {
            quorvel::app::start_update_check(context, host, process, [&server] { server->stop(); });
        },
        automation_page_key(automation),
        { [&server] { server->wait_until_ready(); }, [&server] { server->stop(); },
            [gate] { return gate->page_may_connect(); },
            [gate](std::string const& url) { return gate->url_to_open(url); }, &writing }));
    return app->run();
}

} // namespace

int main(int argc, char** argv)
{
    auto result = run(argc, argv);
    if (result.is_error()) {
        std::cerr << "error while running the Quorvel application: " << result.error().message << "\n";
        return 1;
    }
    return 0;
}
