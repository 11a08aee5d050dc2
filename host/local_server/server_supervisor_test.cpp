/*
 * Drives the supervisor against a scripted probe and a fake launcher, so no real process or port
 * is involved. The fixture builds each supervisor with short timeouts, and its probe, model
 * callbacks and log sink all read or write the fixture's own members. A test scripts the answers,
 * calls start(), wait_until_ready(), stop() or restart(), and then looks at the recorded commands,
 * the stop count, the state and the log. Since those members are shared, a second supervisor in
 * the same test replaces the script of the first.
 */
#include "local_server/server_supervisor.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::local_server {
namespace {

using Answer = ProbeResult::Answer;
using State = ServerSupervisor::State;
using testing::ElementsAre;
using testing::HasSubstr;

// A process whose end is set by hand: while `end` is empty it counts as running.
struct FakeProcess final : ServerProcess {
    std::optional<std::string> end;
    // Points to the launcher's counter, because the supervisor destroys the process right after
    // stopping it and the count has to outlive it.
    int* stops;
    explicit FakeProcess(int* stop_count)
        : stops(stop_count)
    {
    }
    std::optional<std::string> ended() const override { return end; }
    void stop(std::chrono::milliseconds) override
    {
        ++*stops;
        // From now on ended() reports an end, as it would for a real process that was stopped.
        end = "was ended by signal 15";
    }
    LogSink report;
    void report_end_to(LogSink log) override { report = std::move(log); }
};

// Records each command it accepts. With `refuse` set it returns that text as the error and records
// nothing.
struct FakeLauncher final : ServerLauncher {
    std::vector<ServerCommand> launched;
    std::optional<std::string> refuse;
    int stops = 0;
    // Not owned: the supervisor holds the process, so this may be used only until that supervisor
    // stops it or is destroyed.
    FakeProcess* last = nullptr;
    Result<std::unique_ptr<ServerProcess>> launch(ServerCommand const& command) override
    {
        if (refuse)
            return Error::from(*refuse);
        launched.push_back(command);
        auto process = std::make_unique<FakeProcess>(&stops);
        last = process.get();
        return std::unique_ptr<ServerProcess>(std::move(process));
    }
};

class SupervisorTest : public testing::Test {
protected:
    // Any regular file will do, since start() checks no more than that and the fake launcher runs
    // nothing. The temporary stream closes the file at the end of the statement.
    void SetUp() override { std::ofstream(m_folder / "quorvel-server") << "#!/bin/sh\n"; }

    // The probe answers in turn from `answers`, the last one from then on.
    std::unique_ptr<ServerSupervisor> supervisor(
        std::vector<ProbeResult> answers, std::optional<LoopbackAddress> address = LoopbackAddress{ "127.0.0.1", 8787 })
    {
        SupervisorOptions options;
        options.address = std::move(address);
        options.program = m_folder / "quorvel-server";
        options.data_folder = m_folder / "data" / "quorvel-server";
        options.environment = { "HOME=/home/someone" };
        // Short, so that the test of a server that never answers ends after about 300 ms; the
        // polls are 1 ms apart.
        options.ready_timeout = std::chrono::milliseconds(300);
        options.poll_interval = std::chrono::milliseconds(1);
        // Reads the member at each call, so a test can change the flags between start() and
        // restart() on the same supervisor.
        options.model_arguments = [this] { return m_model_arguments; };
        options.model_environment = [this] { return m_model_environment; };
        m_answers = std::move(answers);
        return std::make_unique<ServerSupervisor>(
            options,
            [this] {
                ++m_probes;
                auto answer = m_answers.front();
                // The last answer is never removed, so front() stays valid however often the
                // supervisor polls.
                if (m_answers.size() > 1)
                    m_answers.erase(m_answers.begin());
                return answer;
            },
            m_launcher, [this](std::string_view line) { m_log.emplace_back(line); });
    }

    std::filesystem::perms data_folder_permissions() const
    {
        // The mask keeps the read, write and execute bits of owner, group and others, and drops
        // special bits such as set-group-ID.
        return std::filesystem::status(m_folder / "data/quorvel-server").permissions() & std::filesystem::perms::all;
    }

    testing_support::TempFolder m_folder{ "supervisor-test" };
    std::vector<ProbeResult> m_answers;
    // Counts the probes of all supervisors in a test, unless the test sets it back.
    int m_probes = 0;
    std::vector<std::string> m_model_arguments;
    std::vector<std::string> m_model_environment;
    FakeLauncher m_launcher;
    std::vector<std::string> m_log;
};

TEST_F(SupervisorTest, ARestartStartsOursAgainWithTheModelAsItIsNowAndLeavesOneAlreadyThereAlone)
{
    auto server = supervisor({ { Answer::Nothing, {} }, { Answer::Ours, {} } });
    server->start();
    server->wait_until_ready();
    ASSERT_EQ(m_launcher.launched.size(), 1U);
    // Three flags with a value each; the model callbacks still return nothing.
    EXPECT_EQ(m_launcher.launched[0].arguments.size(), 6U);

    m_model_arguments = { "--llm-url", "http://127.0.0.1:11434/v1", "--llm-model", "qwen" };
    m_model_environment = { "QUORVEL_SERVER_LLM_KEY=sk-secret" };
    // Scripted anew, because the answer left over is Ours: start() inside restart() would then
    // find a server already there and launch nothing.
    m_answers = { { Answer::Nothing, {} }, { Answer::Ours, {} } };
    server->restart();
    EXPECT_EQ(m_launcher.stops, 1);
    ASSERT_EQ(m_launcher.launched.size(), 2U);
    auto const& again = m_launcher.launched[1];
    // The model's flags follow the six fixed arguments, in the order the callback gave them.
    EXPECT_THAT(again.arguments,
        ElementsAre("--listen", "127.0.0.1", "--port", "8787", "--data", (m_folder / "data/quorvel-server").string(),
            "--llm-url", "http://127.0.0.1:11434/v1", "--llm-model", "qwen"));
    // The key only in the environment, after what the app passes on anyway.
    EXPECT_THAT(again.environment, ElementsAre("HOME=/home/someone", "QUORVEL_SERVER_LLM_KEY=sk-secret"));
    // Looks for the key as a part of each argument, so it would also be found inside a longer one.
    for (auto const& argument : again.arguments)
        EXPECT_THAT(argument, testing::Not(HasSubstr("sk-secret")));
    EXPECT_EQ(server->state(), State::Started);

    // One started by hand keeps its flags.
    auto by_hand = supervisor({ { Answer::Ours, {} } });
    by_hand->start();
    // The state is AlreadyRunning, so restart() returns before it stops or launches anything.
    by_hand->restart();
    EXPECT_EQ(by_hand->state(), State::AlreadyRunning);
    EXPECT_EQ(m_launcher.launched.size(), 2U);
}

TEST_F(SupervisorTest, NothingListeningStartsOursWaitsForItAndStopsItAtTheEnd)
{
    auto server = supervisor({ { Answer::Nothing, {} }, { Answer::Nothing, {} }, { Answer::Ours, {} } });
    server->start();
    ASSERT_EQ(m_launcher.launched.size(), 1U);
    // This reference into the vector holds only because the test launches no second server.
    auto const& command = m_launcher.launched[0];
    EXPECT_EQ(command.program, m_folder / "quorvel-server");
    EXPECT_THAT(command.arguments,
        ElementsAre("--listen", "127.0.0.1", "--port", "8787", "--data", (m_folder / "data/quorvel-server").string()));
    EXPECT_THAT(command.environment, ElementsAre("HOME=/home/someone"));
    EXPECT_EQ(command.log_file, m_folder / "data/quorvel-server/quorvel-server.log");
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "data/quorvel-server"));
    EXPECT_EQ(data_folder_permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(server->state(), State::Starting);

    // The sink is handed over only once the server answers; before that wait_until_ready() watches
    // for an end.
    EXPECT_FALSE(m_launcher.last->report);
    server->wait_until_ready();
    EXPECT_EQ(server->state(), State::Started);
    // One probe in start() that found nothing, then two while waiting: nothing again, then ours.
    EXPECT_EQ(m_probes, 3);
    EXPECT_EQ(m_launcher.stops, 0);
    // A crash from now on is news for the log.
    ASSERT_TRUE(m_launcher.last->report);
    m_launcher.last->report("local server: the server was ended by signal 11");
    EXPECT_EQ(m_log.back(), "local server: the server was ended by signal 11");

    server->stop();
    EXPECT_EQ(m_launcher.stops, 1);
    EXPECT_EQ(server->state(), State::Stopped);
    // The first stop() let go of the process, so this one finds none and the count stays at 1.
    server->stop();
    EXPECT_EQ(m_launcher.stops, 1);
}

TEST_F(SupervisorTest, WhatIsThereAlreadyOrNotLocalIsNeverStartedNorStopped)
{
    struct Case {
        char const* name;
        std::optional<LoopbackAddress> address;
        ProbeResult answer;
        State state;
        char const* logged;
    };
    Case const cases[] = {
        { "ours running", LoopbackAddress{ "127.0.0.1", 8787 }, { Answer::Ours, {} }, State::AlreadyRunning,
            "using the one already answering on 127.0.0.1:8787" },
        { "port taken", LoopbackAddress{ "127.0.0.1", 8787 },
            { Answer::Other, "127.0.0.1:8787 is taken by something that is not our server (it answered 404)" },
            State::Failed, "is taken by something that is not our server (it answered 404); not starting ours" },
        { "not local", std::nullopt, { Answer::Nothing, {} }, State::NotLocal, nullptr },
    };
    for (auto const& c : cases) {
        m_log.clear();
        // The cases share the fixture, so what the one before logged and probed is cleared first.
        m_probes = 0;
        auto server = supervisor({ c.answer }, c.address);
        server->start();
        server->wait_until_ready();
        server->stop();
        // The destructor calls stop() once more, and that must not touch anything either.
        server.reset();
        EXPECT_TRUE(m_launcher.launched.empty()) << c.name;
        EXPECT_EQ(m_launcher.stops, 0) << c.name;
        if (c.logged == nullptr) {
            // Without an address start() returns before it probes, so the scripted answer is never
            // asked for.
            EXPECT_EQ(m_probes, 0) << c.name;
            EXPECT_TRUE(m_log.empty()) << c.name;
        } else {
            // One line from start() alone: waiting and stopping add nothing in these states.
            ASSERT_EQ(m_log.size(), 1U) << c.name;
            EXPECT_THAT(m_log[0], HasSubstr(c.logged)) << c.name;
        }
    }
}

TEST_F(SupervisorTest, ADataFolderAnOlderAppLeftOpenIsClosedToOthers)
{
    std::filesystem::create_directories(m_folder / "data/quorvel-server");
    // Set outright, so the folder is open to others whatever the umask is. Creating it again would
    // not change that; only the permissions step in start() does.
    std::filesystem::permissions(m_folder / "data/quorvel-server",
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
            | std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    auto server = supervisor({ { Answer::Nothing, {} } });
    server->start();
    ASSERT_EQ(m_launcher.launched.size(), 1U);
    EXPECT_EQ(data_folder_permissions(), std::filesystem::perms::owner_all);
}

TEST_F(SupervisorTest, AServerThatCannotStartIsLoggedAndTheAppGoesOn)
{
    // Serves failures of both kinds: if start() has failed already the wait returns at once,
    // otherwise the wait is what finds the failure.
    auto expect_failure = [&](std::unique_ptr<ServerSupervisor>& server, std::string const& reason) {
        server->wait_until_ready();
        EXPECT_EQ(server->state(), State::Failed) << reason;
        ASSERT_FALSE(m_log.empty()) << reason;
        EXPECT_THAT(m_log.back(), HasSubstr(reason));
        EXPECT_THAT(m_log.back(), HasSubstr("sign-in and rewrites will fail"));
    };
    {
        std::filesystem::remove(m_folder / "quorvel-server");
        auto server = supervisor({ { Answer::Nothing, {} } });
        server->start();
        EXPECT_TRUE(m_launcher.launched.empty());
        expect_failure(server, "no server program at " + (m_folder / "quorvel-server").string());
        // Put back, or the blocks below would fail on the absent program before they reach the
        // launcher.
        std::ofstream(m_folder / "quorvel-server") << "#!/bin/sh\n";
    }
    {
        m_launcher.refuse = "cannot start it: Permission denied";
        auto server = supervisor({ { Answer::Nothing, {} } });
        server->start();
        expect_failure(server, "cannot start it: Permission denied");
        m_launcher.refuse.reset();
    }
    {
        // It crashes before it ever answers.
        auto server = supervisor({ { Answer::Nothing, {} } });
        server->start();
        // Set between start() and the wait, so the first look at the process finds the end before
        // any further probe.
        m_launcher.last->end = "exited with status 1: cannot listen on 127.0.0.1:8787";
        expect_failure(server, "the server exited with status 1: cannot listen on 127.0.0.1:8787");
    }
    {
        // It never answers: stopped, not left behind.
        auto const stops = m_launcher.stops;
        auto server = supervisor({ { Answer::Nothing, {} } });
        server->start();
        // The 300 ms timeout, cut to whole seconds.
        expect_failure(server, "the server did not answer within 0 s");
        // Counted while the supervisor still lives, so the stop comes from the timeout and not
        // from the destructor.
        EXPECT_EQ(m_launcher.stops, stops + 1);
    }
}

} // namespace
} // namespace quorvel::local_server
