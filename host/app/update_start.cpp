/*
 * Decides whether this process may update itself and, if so, starts the check on its own.
 * update_check_config turns the build's settings and the way the process was started into a
 * configuration, or logs one reason and returns nothing. start_update_check then puts the caller's
 * last step in front of the restart and lets the check go.
 */
#include "app/update_start.h"

#include <system_error>

#include "update/install_marker.h"
#include "update/installer.h"
#include "update/release_download.h"

namespace quorvel::app {

namespace fs = std::filesystem;

// The later steps serve when the link in /proc cannot be read. A null `argv0` counts as an empty
// path, and errors go into `error` instead of being thrown.
fs::path running_executable(char const* argv0)
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        return path;
    // Started through a link (bin/quorvel): the program's own folder is where the link leads.
    path = fs::weakly_canonical(argv0 != nullptr ? argv0 : "", error);
    if (!error)
        return path;
    return fs::absolute(argv0 != nullptr ? argv0 : "", error);
}

// The tests run from the build's settings to the disk and stop at the first that fails, so a build
// with neither endpoint nor key logs one line, not two.
std::optional<update::UpdateCheckConfig> update_check_config(
    config::GeneratedContext const& context, platform::Platform& platform, ProcessStart const& process, LogSink log)
{
    auto const& settings = context.updater;
    if (settings.endpoints.empty()) {
        if (log)
            log("update check: off, this build has no update endpoint: it is updated by whoever installed it, "
                "such as the package manager");
        return std::nullopt;
    }
    if (settings.public_key.empty()) {
        if (log)
            log("update check: off, this build has no public key to verify releases with");
        return std::nullopt;
    }
    std::error_code error;
    // Links must be resolved first, since the bundle folder is worked out from this path: through
    // bin/quorvel it would otherwise be looked for around bin.
    auto executable = fs::weakly_canonical(process.executable, error);
    if (error)
        executable = process.executable;
    auto const bundle = update::bundle_folder(executable);
    // An update swaps the whole folder: never one that holds anything we did not install there,
    // such as a prefix shared with other programs.
    if (auto owned = update::owned_files(bundle); owned.is_error()) {
        if (log)
            log("update check: off, " + bundle.string()
                + " is not a folder the updater installed: " + owned.error().message);
        return std::nullopt;
    }
    update::UpdateCheckConfig config;
    config.endpoints = settings.endpoints;
    config.current_version = context.package.version;
    config.public_key = settings.public_key;
    config.executable = executable;
    config.arguments = process.arguments;
    config.bundle = bundle;
    config.max_download_bytes = settings.max_download_bytes;
    config.fetch = update::http_get;
    config.ask = update::ask_on_main_thread(platform);
    config.restart = update::restart_through(platform, log);
    // Moved last, because restart_through above still needs the sink.
    config.log = std::move(log);
    return config;
}

void start_update_check(config::GeneratedContext const& context, platform::Platform& platform,
    ProcessStart const& process, std::function<void()> before_restart, LogSink log)
{
    auto config = update_check_config(context, platform, process, std::move(log));
    if (!config)
        return;
    if (before_restart) {
        // The old restart is moved into the new function before that function takes its place, so
        // the call below does not lead back to itself.
        config->restart = [restart = std::move(config->restart), before_restart = std::move(before_restart)](
                              std::filesystem::path const& executable, std::vector<std::string> const& arguments) {
            // Must finish before the restart, since the new process may need what this one still
            // holds.
            before_restart();
            restart(executable, arguments);
        };
    }
    // Requests have no time limit, so nothing waits for the check: the process may end under it.
    update::start_update_check(std::move(*config)).detach();
}

} // namespace quorvel::app
