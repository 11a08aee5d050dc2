#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log_sink.h"
#include "base/result.h"
#include "platform/platform.h"
#include "update/release_download.h"

namespace quorvel::update {

// A GET that refuses a body larger than `max_bytes`, as http_get does.
using Fetcher
    = std::function<Result<HttpResponse>(std::string const& url, std::string const& accept, std::uint64_t max_bytes)>;
// Shows a yes/no question and waits for the answer.
using Asker = std::function<bool(platform::Question const&)>;
// Starts the new executable and ends this process.
using Restarter
    = std::function<void(std::filesystem::path const& executable, std::vector<std::string> const& arguments)>;

struct UpdateCheckConfig {
    std::vector<std::string> endpoints; // may hold {{current_version}}, {{target}} and {{arch}}
    std::string current_version;
    std::string public_key; // base64 of a minisign public key file
    std::filesystem::path executable; // the running program; see restart_executable for the new one
    std::vector<std::string> arguments; // the running program's, without the program name
    std::filesystem::path bundle; // the folder an update replaces
    std::uint64_t max_download_bytes = 0; // the largest manifest or archive fetched
    Fetcher fetch;
    Asker ask;
    Restarter restart;
    LogSink log = stderr_log();
};

enum class UpdateOutcome {
    UpToDate, // no newer release
    Unavailable, // no endpoint answered with a usable manifest, or none for this target
    Declined, // the user said no to installing
    Failed, // download, signature or installation failed after the user said yes
    Installed, // installed; the user chose to keep running the old code
    Restarted, // installed and the restarter was called
};

// A line for the log about how a check ended.
std::string_view describe(UpdateOutcome outcome);

// The endpoint with its placeholders filled for this program and machine.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version);

// The whole check, on the calling thread: blocks on the network and on the user's answers.
// Nothing is shown on failure; failures are only logged.
UpdateOutcome run_update_check(UpdateCheckConfig const& config);

// Runs the check on a thread of its own and logs how it ended; no failure or exception leaves it.
std::thread start_update_check(UpdateCheckConfig config);

// Asks on the platform's main thread; from another thread it waits there for the answer.
Asker ask_on_main_thread(platform::Platform& platform);

// Starts `executable` with `arguments` and the current environment, without waiting for it.
Result<void> start_program(std::filesystem::path const& executable, std::vector<std::string> const& arguments);

// Starts the new executable, then ends this process with status 0 whether or not that worked.
Restarter restart_through(platform::Platform& platform, LogSink log = stderr_log());

} // namespace quorvel::update
