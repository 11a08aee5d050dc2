/*
 * Runs real programs through ProcessTable and checks the events they yield. Each test has its own
 * table and Recorder and passes sink() to spawn; after a successful start it calls wait() before
 * looking at the events, because they arrive on the reader thread.
 */
#include "bridge/process_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

namespace quorvel::bridge {
namespace {

using Kind = ProcessEvent::Kind;

// Collects one program's events and waits for "Terminated".
struct Recorder {
    std::mutex lock;
    std::condition_variable done;
    std::vector<ProcessEvent> events;

    std::function<void(ProcessEvent)> sink()
    {
        return [this](ProcessEvent event) {
            std::lock_guard guard(lock);
            events.push_back(std::move(event));
            done.notify_all();
        };
    }

    bool wait()
    {
        std::unique_lock guard(lock);
        // The predicate is checked before sleeping, so a program that ended before this call is
        // not missed. False means ten seconds passed without Terminated.
        return done.wait_for(guard, std::chrono::seconds(10),
            [this] { return !events.empty() && events.back().kind == Kind::Terminated; });
    }

    std::vector<std::string> lines(Kind kind)
    {
        // Takes no lock, so call it after wait() has succeeded: Terminated is the last event and
        // nothing is added later.
        std::vector<std::string> found;
        for (auto const& event : events) {
            if (event.kind == kind)
                found.push_back(event.line);
        }
        return found;
    }
};

SpawnRequest shell(std::string script)
{
    return SpawnRequest{ "/bin/sh", { "-c", std::move(script) }, std::nullopt, {} };
}

TEST(ProcessTable, SplitsLinesKeepsOrderAndEndsWithTerminated)
{
    ProcessTable table;
    Recorder recorder;
    auto pid
        = table.spawn(shell("printf 'one\\r\\ntwo\\n'; i=0; while [ $i -lt 500 ]; do echo line$i; i=$((i+1)); done;"
                            " printf 'no newline'; echo oops >&2; exit 7"),
            recorder.sink());
    ASSERT_TRUE(pid.is_ok()) << pid.error().message;
    ASSERT_TRUE(recorder.wait());

    auto out = recorder.lines(Kind::Stdout);
    // "one", "two", 500 loop lines and the unended tail make 503; line0 at index 2 puts line499 at
    // 501.
    ASSERT_EQ(out.size(), 503u);
    EXPECT_EQ(out[0], "one");
    EXPECT_EQ(out[1], "two");
    EXPECT_EQ(out[2], "line0");
    EXPECT_EQ(out[501], "line499");
    EXPECT_EQ(out[502], "no newline");
    EXPECT_THAT(recorder.lines(Kind::Stderr), testing::ElementsAre("oops"));
    auto const& last = recorder.events.back();
    EXPECT_EQ(last.code, 7);
    EXPECT_FALSE(last.signal.has_value());
    // Needs no further waiting, since the entry is erased before Terminated is delivered.
    EXPECT_EQ(table.running(), 0u);
}

TEST(ProcessTable, ReportsTheSignalThatEndedTheProgram)
{
    ProcessTable table;
    Recorder recorder;
    // $$ is the shell's own pid, so the signal ends the spawned program itself.
    ASSERT_TRUE(table.spawn(shell("kill -9 $$"), recorder.sink()).is_ok());
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.events.back().signal, 9);
    EXPECT_FALSE(recorder.events.back().code.has_value());
}

TEST(ProcessTable, StartsWithOnlyTheGivenEnvironmentAndDirectory)
{
    ProcessTable table;
    Recorder recorder;
    // HOME falls back to "none" only if the test's own environment was not passed on.
    auto request = shell("echo \"$GIVEN|${HOME:-none}\"; pwd");
    request.environment = { "GIVEN=yes" };
    request.working_directory = "/tmp";
    ASSERT_TRUE(table.spawn(request, recorder.sink()).is_ok());
    ASSERT_TRUE(recorder.wait());
    EXPECT_THAT(recorder.lines(Kind::Stdout), testing::ElementsAre("yes|none", "/tmp"));
}

TEST(ProcessTable, MissingProgramFailsAndDeliversNothing)
{
    ProcessTable table;
    Recorder recorder;
    auto pid = table.spawn(SpawnRequest{ "/nonexistent/osascript", {}, std::nullopt, {} }, recorder.sink());
    ASSERT_TRUE(pid.is_error());
    EXPECT_THAT(pid.error().message, testing::HasSubstr("/nonexistent/osascript"));
    // Read without wait(): a failed start returns before a reader thread is made.
    EXPECT_TRUE(recorder.events.empty());
}

TEST(ProcessTable, KillAllEndsRunningPrograms)
{
    ProcessTable table;
    Recorder recorder;
    // exec: the shell's own child would keep the output open after the shell is killed.
    ASSERT_TRUE(table.spawn(shell("exec sleep 30"), recorder.sink()).is_ok());
    EXPECT_EQ(table.running(), 1u);
    table.kill_all();
    // The ten-second limit is shorter than the sleep, so success means the kill ended the program.
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.events.back().signal, 9);
}

} // namespace
} // namespace quorvel::bridge
