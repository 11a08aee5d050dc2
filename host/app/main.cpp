#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/host_app.h"
#include "app/update_start.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "platform/gtk/gtk_platform.h"

namespace {

bool has_argument(int argc, char** argv, char const* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The product build knows one argument, `--capture` (what a key bound in the desktop's own
// keyboard settings runs); only the automation test build knows one more.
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

quorvel::Result<void> run(int& argc, char**& argv)
{
    // Taken before GTK removes its own options: a restart after an update passes them all again.
    quorvel::app::ProcessStart const process{ quorvel::app::running_executable(argv[0]),
        std::vector<std::string>(argv + 1, argv + argc) };
    auto const& context = quorvel::config::generated_context();
    bool const automation = automation_requested(argc, argv);
    quorvel::platform::GtkPlatformOptions options{ context.package.name, context.package.version, context.bundle_id,
        automation,
        has_argument(argc, argv, "--capture") ? quorvel::platform::LaunchRequest::Capture
                                              : quorvel::platform::LaunchRequest::Show,
        quorvel::config::build::automation };
    auto start = TRY(quorvel::platform::create_gtk_platform(argc, argv, std::move(options)));
    // The instance already running took the request.
    if (!start.platform)
        return {};
    auto& host = *start.platform;
    auto app = TRY(quorvel::app::HostApp::create(
        host, context, [&](quorvel::app::HostApp&) { quorvel::app::start_update_check(context, host, process); },
        automation_page_key(automation)));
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
