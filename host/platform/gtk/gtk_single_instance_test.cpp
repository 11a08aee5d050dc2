#include "platform/gtk/gtk_single_instance.h"

#include <gtest/gtest.h>

#include "platform/freedesktop/private_bus_test_support.h"

namespace quorvel::platform {
namespace {

using testing::ChildProcess;

constexpr int handed_over = 0;
constexpr int became_primary = 3;

// A later start of the program, as its own process.
int second_start(char const* app_id, char const* request, std::vector<std::pair<std::string, std::string>> env,
    char const* takeover = "hand-over")
{
    // Neither token leaks in from the test's own environment.
    env.insert(env.begin(), { { "XDG_ACTIVATION_TOKEN", "" }, { "DESKTOP_STARTUP_ID", "" } });
    ChildProcess probe({ QUORVEL_SINGLE_INSTANCE_PROBE, app_id, request, takeover }, env);
    auto status = probe.wait();
    return status.value_or(-1);
}

Result<std::unique_ptr<GtkSingleInstance>> primary(char const* app_id, std::vector<LaunchHandover>& received)
{
    auto claim = TRY(GtkSingleInstance::claim(app_id, LaunchRequest::Show, GtkSingleInstance::Takeover::HandOver));
    if (claim.outcome != GtkSingleInstance::Claim::Outcome::Primary || !claim.instance)
        return Error::from("the first start did not become the primary");
    claim.instance->set_handler([&received](LaunchHandover const& handover) { received.push_back(handover); });
    return std::move(claim.instance);
}

TEST(SingleInstance, LaterStartsHandTheirRequestAndTheLaunchersTokenToTheRunningInstance)
{
    std::vector<LaunchHandover> received;
    auto instance = primary("dev.quorvel.Tests.Handover", received);
    ASSERT_TRUE(instance.is_ok()) << instance.error().message;

    struct Case {
        char const* request;
        std::vector<std::pair<std::string, std::string>> env;
        LaunchRequest expected;
        char const* token;
    };
    Case const cases[] = {
        { "show", {}, LaunchRequest::Show, "" },
        { "capture", {}, LaunchRequest::Capture, "" },
        { "capture", { { "XDG_ACTIVATION_TOKEN", "wayland-token-1" } }, LaunchRequest::Capture, "wayland-token-1" },
        { "show", { { "DESKTOP_STARTUP_ID", "launcher-42_TIME1234" } }, LaunchRequest::Show, "launcher-42_TIME1234" },
        // Wayland's token wins over an X11 startup id a launcher may set as well.
        { "capture", { { "DESKTOP_STARTUP_ID", "x11-id" }, { "XDG_ACTIVATION_TOKEN", "wayland-token-2" } },
            LaunchRequest::Capture, "wayland-token-2" },
    };
    for (auto const& c : cases) {
        received.clear();
        // The probe waits for our answer, which the main loop gives while waiting for it.
        EXPECT_EQ(second_start("dev.quorvel.Tests.Handover", c.request, c.env), handed_over) << c.request;
        ASSERT_EQ(received.size(), 1U) << c.request << " " << c.token;
        EXPECT_EQ(received[0].request, c.expected) << c.request;
        EXPECT_EQ(received[0].activation_token, c.token) << c.request;
    }
}

TEST(SingleInstance, AStartWithNoInstanceRunningRunsItself)
{
    EXPECT_EQ(second_start("dev.quorvel.Tests.Alone", "capture", {}), became_primary);
    // And leaves nothing behind: the next start is alone again.
    EXPECT_EQ(second_start("dev.quorvel.Tests.Alone", "show", {}), became_primary);
}

TEST(SingleInstance, AnAutomationStartTakesOverInsteadOfHandingOver)
{
    std::vector<LaunchHandover> received;
    auto instance = primary("dev.quorvel.Tests.Replace", received);
    ASSERT_TRUE(instance.is_ok()) << instance.error().message;
    EXPECT_EQ(second_start("dev.quorvel.Tests.Replace", "show", {}, "replace"), became_primary);
    testing::drain_main_context();
    EXPECT_TRUE(received.empty());
}

} // namespace
} // namespace quorvel::platform
