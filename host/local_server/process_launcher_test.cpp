/*
 * Runs small shell scripts through the real launcher and checks the log, the recorded end and the
 * reports. Output and ends arrive on another thread, so the tests poll with a limit rather than
 * expect them at once. Files and printed words serve as signals between script and test, which
 * keeps the order of events fixed.
 */
#include "local_server/process_launcher.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::local_server {
namespace {

using testing::HasSubstr;

class ProcessLauncherTest : public testing::Test {
protected:
    ServerCommand shell(std::string const& script) const
    {
        return ServerCommand{ "/bin/sh", { "-c", script }, { "GREETING=hello" }, m_folder / "server.log" };
    }
    std::string log_text(std::string const& name = "server.log") const
    {
        std::ifstream file(m_folder / name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The launcher comes last so that it is destroyed first: its programs are over before the
    // report lines and the folder they use go away.
    testing_support::TempFolder m_folder{ "launcher-test" };
    std::vector<std::string> m_log;
    ProcessLauncher m_launcher;
};

TEST_F(ProcessLauncherTest, OutputGoesToTheLogAndAnEndNobodyAskedForIsReported)
{
    std::ofstream(m_folder / "server.log") << "the last start's log\n";
    // Mode 0744, deliberately wider than allowed, so that the check below shows the old log being
    // narrowed to 0600.
    std::filesystem::permissions(m_folder / "server.log",
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    // It waits for the word to go, so that it cannot end before anyone listens.
    auto const go = m_folder / "go";
    auto process = m_launcher.launch(shell("while [ ! -e '" + go.string()
        + "' ]; do sleep 0.01; done; echo \"$GREETING\"; echo 'cannot listen' >&2; exit 3"));
    ASSERT_TRUE(process.is_ok()) << process.error().message;
    process.value()->report_end_to([this](std::string_view line) { m_log.emplace_back(line); });
    std::ofstream(go) << "go\n";
    // Polls for at most about 5 seconds, 500 times 10 ms.
    for (int i = 0; i < 500 && !process.value()->ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(process.value()->ended());
    EXPECT_EQ(*process.value()->ended(), "exited with status 3: cannot listen");
    // Standard output and standard error both end up in the one log.
    EXPECT_EQ(log_text(), "hello\ncannot listen\n");
    EXPECT_EQ(log_text("server.log.old"), "the last start's log\n");
    // Both logs are their owner's alone, the last start's too though it was made before this rule.
    for (auto const* name : { "server.log", "server.log.old" })
        EXPECT_EQ(std::filesystem::status(m_folder / name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    // Needs no further wait: the end is recorded and reported under one hold of the lock, so
    // whoever has seen the end finds the report made.
    ASSERT_EQ(m_log.size(), 1U);
    EXPECT_THAT(m_log[0], HasSubstr("the server exited with status 3: cannot listen"));
}

TEST_F(ProcessLauncherTest, StopAsksFirstAndEndsAProgramThatWillNotListen)
{
    struct Case {
        char const* script;
        char const* ended;
    };
    // The first script leaves on SIGTERM by itself; the second ignores it, so only SIGKILL, signal
    // 9, ends it once the grace time is over.
    Case const cases[] = {
        { "trap 'exit 0' TERM; echo ready; while :; do sleep 0.01; done", "exited with status 0" },
        { "trap '' TERM; echo ready; while :; do sleep 0.01; done", "was ended by signal 9" },
    };
    // Each launch begins with an empty log, so the wait below cannot be satisfied by the previous
    // script's "ready".
    for (auto const& c : cases) {
        auto process = m_launcher.launch(shell(c.script));
        ASSERT_TRUE(process.is_ok()) << process.error().message;
        process.value()->report_end_to([this](std::string_view line) { m_log.emplace_back(line); });
        // Its trap is set once it has said so.
        for (int i = 0; i < 500 && log_text().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        process.value()->stop(std::chrono::milliseconds(200));
        ASSERT_TRUE(process.value()->ended()) << c.script;
        EXPECT_THAT(*process.value()->ended(), HasSubstr(c.ended)) << c.script;
    }
    // Ends it asked for are not news.
    EXPECT_TRUE(m_log.empty());
}

} // namespace
} // namespace quorvel::local_server
