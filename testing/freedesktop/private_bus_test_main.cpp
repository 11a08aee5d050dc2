/*
 * Runs the test program on a D-Bus session bus of its own and gives tests child processes they can
 * wait for. Waiting goes through iterate_until, which keeps the default main context turning, so
 * D-Bus callbacks and child exits are handled meanwhile.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "testing/freedesktop/private_bus_test_support.h"

namespace quorvel::platform::testing {

bool iterate_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Never blocks in GLib, so the deadline is checked about every 2 ms even when no event
        // arrives.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2'000);
    }
    return true;
}

void drain_main_context()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

ChildProcess::ChildProcess(
    std::vector<std::string> const& argv, std::vector<std::pair<std::string, std::string>> const& environment)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    gchar** env = g_get_environ();
    for (auto const& [name, value] : environment) {
        env = value.empty() ? g_environ_unsetenv(env, name.c_str())
                            : g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    }
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself and wait() could not
    // learn its status.
    if (!g_spawn_async_with_pipes(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &m_pid,
            nullptr, &m_stdout, nullptr, &error)) {
        ADD_FAILURE() << "cannot start " << argv.front() << ": " << error->message;
        g_error_free(error);
        m_pid = 0;
    }
    g_strfreev(env);
    // With a blocking pipe, the read in wait_for_line would hang on a silent child and overrun its
    // limit.
    if (m_stdout >= 0)
        fcntl(m_stdout, F_SETFL, fcntl(m_stdout, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess()
{
    if (m_pid != 0 && !m_status) {
        // Waiting after the kill reaps the child, so no zombie stays behind.
        kill(m_pid, SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
    if (m_stdout >= 0)
        close(m_stdout);
    if (m_pid != 0)
        g_spawn_close_pid(m_pid);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (m_pid == 0 || m_status)
        return m_status;
    g_child_watch_add(
        m_pid,
        [](GPid, gint status, gpointer self) {
            auto* child = static_cast<ChildProcess*>(self);
            // exit(3) gives 3; death by a signal gives -1.
            child->m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        },
        this);
    iterate_until([this] { return m_status.has_value(); }, limit);
    return m_status;
}

bool ChildProcess::wait_for_line(std::string const& line, std::chrono::milliseconds limit)
{
    return iterate_until(
        [&] {
            char buffer[256];
            ssize_t count = 0;
            while (m_stdout >= 0 && (count = read(m_stdout, buffer, sizeof buffer)) > 0)
                m_output.append(buffer, static_cast<std::size_t>(count));
            // The newline keeps a half-written line from matching. Output is kept between calls,
            // so a line that came earlier is found at once.
            return m_output.find(line + "\n") != std::string::npos;
        },
        limit);
}

} // namespace quorvel::platform::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no bus, so none is started.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The private bus starts no service of the machine's (GTestDBus adds no service folders).
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Points DBUS_SESSION_BUS_ADDRESS at the new bus, so it has to come before anything connects
    // to the session bus.
    g_test_dbus_up(bus);
    auto result = RUN_ALL_TESTS();
    // Not g_test_dbus_down: it would insist that every user of the bus connection let go of it.
    // The bus object stays: letting it go waits for the same.
    g_test_dbus_stop(bus);
    return result;
}
