/*
 * Runs at most one server process for a loopback address. start() probes the address first and
 * launches only when nothing answers there, which leaves the state at Starting; wait_until_ready()
 * then watches both the process and the probe until the state is Started or Failed. Stopping
 * depends on m_process, which is set only by a launch made here, so a server found already
 * answering is left alone. restart() goes through the same three steps, stop, start and wait,
 * while holding m_stop_lock.
 */
#include "local_server/server_supervisor.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

namespace quorvel::local_server {

ServerCommand server_command(std::filesystem::path const& program, LoopbackAddress const& address,
    std::filesystem::path const& data_folder, std::vector<std::string> environment)
{
    return ServerCommand{ program,
        { "--listen", address.host, "--port", std::to_string(address.port), "--data", data_folder.string() },
        std::move(environment), data_folder / "quorvel-server.log" };
}

ServerSupervisor::ServerSupervisor(SupervisorOptions options, Probe probe, ServerLauncher& launcher, LogSink log)
    : m_options(std::move(options))
    , m_probe(std::move(probe))
    , m_launcher(launcher)
    , m_log(std::move(log))
{
}

ServerSupervisor::~ServerSupervisor()
{
    stop();
}

// Leaves m_process alone, so a later stop() still reaches a process that was launched and then
// failed.
void ServerSupervisor::fail(std::string const& reason)
{
    m_state = State::Failed;
    if (m_log)
        m_log("local server: " + reason + "; sign-in and rewrites will fail until a server answers there");
}

void ServerSupervisor::start()
{
    if (!m_options.address)
        return;
    auto const& address = *m_options.address;
    auto const where = address.host + ":" + std::to_string(address.port);
    // Probed before any file is looked at: a server that already answers is used even if the
    // program is absent.
    auto found = m_probe();
    if (found.answer == ProbeResult::Answer::Ours) {
        m_state = State::AlreadyRunning;
        if (m_log)
            m_log("local server: using the one already answering on " + where);
        return;
    }
    if (found.answer == ProbeResult::Answer::Other)
        return fail(found.detail + "; not starting ours");

    std::error_code error;
    if (!std::filesystem::is_regular_file(m_options.program, error))
        return fail("no server program at " + m_options.program.string());
    // An existing folder is no error here, so its permissions are set again at each launch.
    std::filesystem::create_directories(m_options.data_folder, error);
    if (error)
        return fail("cannot make its data folder " + m_options.data_folder.string() + ": " + error.message());
    // It holds the accounts' sign-ins and the server's log: no other user of the machine may look in.
    std::filesystem::permissions(
        m_options.data_folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    if (error)
        return fail("cannot make its data folder " + m_options.data_folder.string() + " private: " + error.message());
    // A copy, because m_options must stay unchanged for the next start; the model's entries go
    // after the fixed ones.
    auto environment = m_options.environment;
    if (m_options.model_environment)
        std::ranges::move(m_options.model_environment(), std::back_inserter(environment));
    auto command = server_command(m_options.program, address, m_options.data_folder, std::move(environment));
    if (m_options.model_arguments)
        std::ranges::move(m_options.model_arguments(), std::back_inserter(command.arguments));
    auto launched = m_launcher.launch(command);
    if (launched.is_error())
        return fail(launched.error().message);
    m_process = launched.release_value();
    m_state = State::Starting;
    if (m_log)
        m_log("local server: started " + m_options.program.string() + " on " + where + ", its log in "
            + command.log_file.string());
}

void ServerSupervisor::wait_until_ready()
{
    if (m_state != State::Starting)
        return;
    auto const deadline = std::chrono::steady_clock::now() + m_options.ready_timeout;
    while (true) {
        // Looked at before the probe, so a crash is logged with its own reason and not as a
        // timeout.
        if (auto ended = m_process->ended())
            return fail("the server " + *ended);
        auto found = m_probe();
        if (found.answer == ProbeResult::Answer::Ours) {
            m_state = State::Started;
            // Only from here on: until now an early end is logged by fail(), and would otherwise
            // be told twice.
            m_process->report_end_to(m_log);
            return;
        }
        // Someone else took the port meanwhile; ours will give up on it.
        if (found.answer == ProbeResult::Answer::Other) {
            m_process->stop(m_options.stop_grace);
            return fail(found.detail);
        }
        // Checked after a probe, so even a timeout of zero gives the server one chance to answer.
        if (std::chrono::steady_clock::now() >= deadline) {
            m_process->stop(m_options.stop_grace);
            // The cast cuts to whole seconds: 15000 ms reads "15 s", 300 ms reads "0 s".
            return fail("the server did not answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_options.ready_timeout).count())
                + " s");
        }
        std::this_thread::sleep_for(m_options.poll_interval);
    }
}

void ServerSupervisor::stop()
{
    std::lock_guard lock(m_stop_lock);
    stop_started();
}

void ServerSupervisor::restart()
{
    std::lock_guard restarting(m_restart_lock);
    // Held while it waits too: a quit meanwhile stops the new server, not one half made.
    std::lock_guard lock(m_stop_lock);
    auto const state = m_state.load();
    if (state != State::Started && state != State::Starting)
        return;
    stop_started();
    if (m_log)
        m_log("local server: starting it again for the writing model chosen in the settings");
    start();
    wait_until_ready();
}

// Takes no lock itself: both callers already hold m_stop_lock, and a std::mutex must not be locked
// twice by one thread.
void ServerSupervisor::stop_started()
{
    if (!m_process)
        return;
    m_process->stop(m_options.stop_grace);
    m_process.reset();
    // Failed stays Failed, so cleaning up after a failure does not hide it.
    if (m_state == State::Started || m_state == State::Starting)
        m_state = State::Stopped;
}

} // namespace quorvel::local_server
