#include "app/update_start.h"

#include <system_error>

#include "update/installer.h"
#include "update/release_download.h"

namespace quorvel::app {

namespace fs = std::filesystem;

fs::path running_executable(char const* argv0)
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        return path;
    return fs::absolute(argv0 != nullptr ? argv0 : "", error);
}

std::optional<update::UpdateCheckConfig> update_check_config(
    config::GeneratedContext const& context, platform::Platform& platform, ProcessStart const& process, LogSink log)
{
    auto const& settings = context.updater;
    if (!settings.active || !settings.dialog)
        return std::nullopt;
    if (settings.endpoints.empty() || settings.public_key.empty()) {
        if (log)
            log("update check: off, this build has no release endpoint or no public key");
        return std::nullopt;
    }
    update::UpdateCheckConfig config;
    config.endpoints = settings.endpoints;
    config.current_version = context.package.version;
    config.public_key = settings.public_key;
    config.executable = process.executable;
    config.arguments = process.arguments;
    config.bundle = update::bundle_folder(process.executable);
    config.fetch = update::http_get;
    config.ask = update::ask_on_main_thread(platform);
    config.restart = update::restart_through(platform, log);
    config.log = std::move(log);
    return config;
}

void start_update_check(
    config::GeneratedContext const& context, platform::Platform& platform, ProcessStart const& process, LogSink log)
{
    auto config = update_check_config(context, platform, process, std::move(log));
    if (!config)
        return;
    // Requests have no time limit, so nothing waits for the check: the process may end under it.
    update::start_update_check(std::move(*config)).detach();
}

} // namespace quorvel::app
