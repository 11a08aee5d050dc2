#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/result.h"
#include "local_server/server_probe.h"
#include "local_server/service_address.h"

namespace quorvel::local_server {

// How the server program is started.
struct ServerCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // "NAME=value" entries: the whole environment of the program.
    std::vector<std::string> environment;
    // Where its output goes.
    std::filesystem::path log_file;
};

// A started server program.
class ServerProcess {
public:
    virtual ~ServerProcess() = default;
    // Once it has ended: how, in words ("exited with status 1: <its last line>").
    virtual std::optional<std::string> ended() const = 0;
    // Asks it to end, ends it outright after `grace`, and returns once it has ended.
    virtual void stop(std::chrono::milliseconds grace) = 0;
    // From now on an end nobody asked for is told to `log` (until then the starter watches).
    virtual void report_end_to(LogSink log) = 0;
};

class ServerLauncher {
public:
    virtual ~ServerLauncher() = default;
    virtual Result<std::unique_ptr<ServerProcess>> launch(ServerCommand const& command) = 0;
};

struct SupervisorOptions {
    // Null when the services are not on this machine: nothing is started then.
    std::optional<LoopbackAddress> address;
    std::filesystem::path program;
    std::filesystem::path data_folder;
    std::vector<std::string> environment;
    // Asked at every start: the writing model's flags and environment entries (its key), which
    // the user may change while the app runs.
    std::function<std::vector<std::string>()> model_arguments;
    std::function<std::vector<std::string>()> model_environment;
    std::chrono::milliseconds ready_timeout{ 15000 };
    std::chrono::milliseconds poll_interval{ 50 };
    std::chrono::milliseconds stop_grace{ 5000 };
};

// The local server the app brings along: started when the build's local services have nobody
// answering, kept while the app runs, stopped when it quits. A server that was there already
// (ours or not) is never touched. Every reason it cannot help goes to the log; the app runs on.
class ServerSupervisor {
public:
    enum class State {
        // The services are elsewhere.
        NotLocal,
        // Our server was already answering: used as it is.
        AlreadyRunning,
        // Ours, started here and answering.
        Started,
        // Started here, not answering yet.
        Starting,
        // Nothing could be started, or what was started ended; the log says why.
        Failed,
        // Stopped at the app's end.
        Stopped,
    };

    using Probe = std::function<ProbeResult()>;

    ServerSupervisor(SupervisorOptions options, Probe probe, ServerLauncher& launcher, LogSink log);
    ~ServerSupervisor();
    ServerSupervisor(ServerSupervisor const&) = delete;
    ServerSupervisor& operator=(ServerSupervisor const&) = delete;

    // Looks at the address and starts the server if nobody answers there; returns at once.
    void start();
    // Until the server started here answers, ends, or the time is up (each failure logged).
    void wait_until_ready();
    // Stops only a server started here; from any thread (an update's restart comes from its own).
    void stop();
    // Starts the server started here again (with the model's flags as they are now) and waits
    // until it answers; a server that was there already is left alone.
    void restart();
    State state() const { return m_state; }
    // Where the build's local services are; none when they are elsewhere.
    std::optional<LoopbackAddress> const& address() const { return m_options.address; }

private:
    void fail(std::string const& reason);
    void stop_started();

    SupervisorOptions m_options;
    Probe m_probe;
    ServerLauncher& m_launcher;
    LogSink m_log;
    std::mutex m_restart_lock;
    std::mutex m_stop_lock;
    std::unique_ptr<ServerProcess> m_process;
    std::atomic<State> m_state{ State::NotLocal };
};

// The command for our server at `address`, its data (and log) in `data_folder`.
ServerCommand server_command(std::filesystem::path const& program, LoopbackAddress const& address,
    std::filesystem::path const& data_folder, std::vector<std::string> environment);

} // namespace quorvel::local_server
