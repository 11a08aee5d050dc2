/*
 * Checks the single-instance claim between real processes on a message bus. The test process is
 * the running instance: primary() claims a name and collects what arrives in a vector. A later
 * start is a probe program run as a child, and second_start() turns its exit status into a number
 * to compare with the constants below. Requests reach the vector through this process's main loop,
 * so that loop has to run before the vector says anything.
 */
#include "platform/gtk/gtk_single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "testing/freedesktop/private_bus_test_support.h"
#include "testing/temp_folder.h"

namespace quorvel::platform {
namespace {

using testing::ChildProcess;

constexpr int handed_over = 0;
constexpr int failed = 1;
constexpr int became_primary = 3;

// A later start of the program, as its own process.
int second_start(char const* app_id, char const* request, std::vector<std::pair<std::string, std::string>> env,
    char const* takeover = "hand-over")
{
    // Neither token leaks in from the test's own environment.
    env.insert(env.begin(), { { "XDG_ACTIVATION_TOKEN", "" }, { "DESKTOP_STARTUP_ID", "" } });
    ChildProcess probe({ QUORVEL_SINGLE_INSTANCE_PROBE, app_id, request, takeover }, env);
    auto status = probe.wait();
    // A probe that yields no exit status counts as -1, which equals none of the three codes, so
    // the comparison in the calling test fails.
    return status.value_or(-1);
}

// The running instance. The later starts here are the probe, so the probe is the program it
// trusts, as the app trusts itself.
Result<std::unique_ptr<GtkSingleInstance>> primary(char const* app_id, std::vector<LaunchHandover>& received,
    GtkSingleInstance::Replacement replacement = GtkSingleInstance::Replacement::Refused)
{
    GtkSingleInstance::ClaimOptions options;
    options.replacement = replacement;
    options.trusted_program = QUORVEL_SINGLE_INSTANCE_PROBE;
    auto claim = TRY(GtkSingleInstance::claim(app_id, LaunchRequest::Show, options));
    // A claim can succeed and still leave nothing to test: HandedOver when another process holds
    // the name, or a primary with a null instance when it could not register. Both become errors
    // here, so the tests can use the instance without checking it again.
    if (claim.outcome != GtkSingleInstance::Claim::Outcome::Primary || !claim.instance)
        return Error::from("the first start did not become the primary");
    // The handler keeps a reference to the caller's vector, so the vector must outlive the
    // instance. The tests declare the vector first, which destroys it last.
    claim.instance->set_handler([&received](LaunchHandover const& handover) { received.push_back(handover); });
    // A member is not moved implicitly on return, and a unique_ptr cannot be copied.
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
        { "background", {}, LaunchRequest::Background, "" },
        { "capture", { { "XDG_ACTIVATION_TOKEN", "wayland-token-1" } }, LaunchRequest::Capture, "wayland-token-1" },
        { "show", { { "DESKTOP_STARTUP_ID", "launcher-42_TIME1234" } }, LaunchRequest::Show, "launcher-42_TIME1234" },
        // Wayland's token wins over an X11 startup id a launcher may set as well.
        { "capture", { { "DESKTOP_STARTUP_ID", "x11-id" }, { "XDG_ACTIVATION_TOKEN", "wayland-token-2" } },
            LaunchRequest::Capture, "wayland-token-2" },
    };
    for (auto const& c : cases) {
        // Emptied for each case, so that a count of one below means this very start was heard, and
        // heard once.
        received.clear();
        // The probe waits for our answer, which the main loop gives while waiting for it.
        EXPECT_EQ(second_start("dev.quorvel.Tests.Handover", c.request, c.env), handed_over) << c.request;
        // An assertion that ends the test, because the next lines read received[0], which an empty
        // vector does not have.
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
    auto instance = primary("dev.quorvel.Tests.Replace", received, GtkSingleInstance::Replacement::Allowed);
    ASSERT_TRUE(instance.is_ok()) << instance.error().message;
    EXPECT_EQ(second_start("dev.quorvel.Tests.Replace", "show", {}, "replace"), became_primary);
    // Lets waiting events run first; otherwise an empty vector could just mean that the loop had
    // not got to them.
    testing::drain_main_context();
    EXPECT_TRUE(received.empty());
}

TEST(SingleInstance, OutsideAutomationNoStartTakesTheNameOver)
{
    std::vector<LaunchHandover> received;
    auto instance = primary("dev.quorvel.Tests.Kept", received);
    ASSERT_TRUE(instance.is_ok()) << instance.error().message;
    // The refused start has to fail rather than run on as a second primary beside the holder.
    EXPECT_EQ(second_start("dev.quorvel.Tests.Kept", "show", {}, "replace"), failed);
    testing::drain_main_context();
    // Still the holder: the next start's request and token come here.
    EXPECT_EQ(
        second_start("dev.quorvel.Tests.Kept", "capture", { { "XDG_ACTIVATION_TOKEN", "token-3" } }), handed_over);
    // The vector was not cleared after the refused start, so a count of one also shows that its
    // "show" was never delivered.
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].request, LaunchRequest::Capture);
    EXPECT_EQ(received[0].activation_token, "token-3");
}

TEST(SingleInstance, CallersThatAreNotOurProgramAreRefusedAndNothingRuns)
{
    constexpr char const* app_id = "dev.quorvel.Tests.Strangers";
    std::vector<LaunchHandover> received;
    auto instance = primary(app_id, received);
    ASSERT_TRUE(instance.is_ok()) << instance.error().message;

    // Any program on the bus (here a connection of the test's own), knocking on our own
    // interface and on those an application usually serves (activation, actions).
    GError* raw_error = nullptr;
    // A connection opened by address is separate from the shared one g_bus_get_sync() returns, and
    // has its own unique name on the bus. It belongs to the same user as the instance, so what
    // sets it apart from the probe is the program behind it.
    GObjectPtr<GDBusConnection> stranger(g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    ASSERT_TRUE(stranger) << (error ? error->message : "");
    struct Call {
        char const* interface;
        char const* method;
        char const* parameters;
    };
    // Arguments in GVariant's text form. An empty dictionary needs its type spelled out (@a{sv}),
    // and the trailing comma in "(@a{sv} {},)" makes a tuple of one, as a method call's parameters
    // must be a tuple.
    Call const calls[] = {
        { "dev.quorvel.Launch", "Request", "('capture', '')" },
        { "dev.quorvel.Launch", "Request", "('show', 'stolen-token')" },
        { "org.gtk.Actions", "Activate", "('capture', [<''>], @a{sv} {})" },
        { "org.gtk.Actions", "Activate", "('show', [<''>], @a{sv} {})" },
        { "org.gtk.Application", "Activate", "(@a{sv} {},)" },
        { "org.freedesktop.Application", "Activate", "(@a{sv} {},)" },
    };
    for (auto const& call : calls) {
        struct Outcome {
            bool done = false;
            bool answered = false;
        } outcome;
        // Asynchronous, because the instance answers from this same thread's main loop, which a
        // blocking call would hold up. The object path is the app id with slashes for dots and one
        // in front: dev.quorvel.Tests.Strangers gives /dev/quorvel/Tests/Strangers.
        g_dbus_connection_call(
            stranger.get(), app_id, "/dev/quorvel/Tests/Strangers", call.interface, call.method,
            g_variant_parse(nullptr, call.parameters, nullptr, nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* outcome = static_cast<Outcome*>(data);
                auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                // The reply is null for any error, so a refused caller and an interface nobody
                // serves both count as unanswered.
                outcome->answered = reply != nullptr;
                if (reply != nullptr)
                    g_variant_unref(reply);
                outcome->done = true;
            },
            &outcome);
        ASSERT_TRUE(testing::iterate_until([&] { return outcome.done; })) << call.interface << "." << call.method;
        EXPECT_FALSE(outcome.answered) << call.interface << "." << call.method << call.parameters;
    }
    g_dbus_connection_close_sync(stranger.get(), nullptr, nullptr);
    testing::drain_main_context();
    // An error reply alone does not prove that the handler stayed idle; the empty vector does.
    EXPECT_TRUE(received.empty());

    // The very same program, started from somewhere else, is another program.
    {
        testing_support::TempFolder const folder("quorvel-stranger");
        auto copy = folder / "quorvel";
        std::filesystem::copy_file(QUORVEL_SINGLE_INSTANCE_PROBE, copy);
        // Started directly, since second_start() runs the probe from its built path. The copy has
        // the same bytes and asks in the same way, so only its location can get it refused.
        ChildProcess stranger({ copy.string(), app_id, "capture", "hand-over" }, { { "XDG_ACTIVATION_TOKEN", "" } });
        EXPECT_EQ(stranger.wait().value_or(-1), failed);
    }
    testing::drain_main_context();
    EXPECT_TRUE(received.empty());

    // Our program is still heard.
    EXPECT_EQ(second_start(app_id, "show", {}), handed_over);
    // Nothing cleared the vector in this test, so the single entry is the probe's own request and
    // none of the earlier attempts.
    EXPECT_EQ(received.size(), 1U);
}

} // namespace
} // namespace quorvel::platform
