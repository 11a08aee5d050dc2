#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "config/context.h"
#include "platform/platform.h"
#include "update/update_check.h"

namespace quorvel::app {

// What the process was started as: the new version restarts the same way.
struct ProcessStart {
    std::filesystem::path executable; // the real path, read before an update can move it
    std::vector<std::string> arguments; // without the program name
};

// The running executable's real path (/proc/self/exe), falling back to `argv0` with its links
// resolved.
std::filesystem::path running_executable(char const* argv0);

// The update check of this build, or nothing when it does not update itself: no endpoint or public
// key was built in (nothing could be verified), or the program's folder is not one the updater
// installed (see update::owned_files). Each is logged once.
std::optional<update::UpdateCheckConfig> update_check_config(config::GeneratedContext const& context,
    platform::Platform& platform, ProcessStart const& process, LogSink log = stderr_log());

// Starts the check in the background; nothing waits for it to end. `before_restart` runs right
// before the new release is started in this one's place.
void start_update_check(config::GeneratedContext const& context, platform::Platform& platform,
    ProcessStart const& process, std::function<void()> before_restart = {}, LogSink log = stderr_log());

} // namespace quorvel::app
