/*
 * Tests the portal keystroke from end to end against a fake portal on a private session bus. Each
 * test describes the portal's behaviour in a setup, starts it, runs the copy through the fixture's
 * client connection, and then compares the portal's record of calls, sessions and keys with what
 * was expected. The token file lives in a temporary folder, so the tests also check what is left
 * on disk. The parameterised suites cover the handle's type, refusals, and desktops with no usable
 * portal.
 */
#include "platform/wayland/remote_desktop_keystroke.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

#include "testing/temp_folder.h"
#include "testing/wayland/fake_remote_desktop_portal.h"

namespace quorvel::platform::wayland {
namespace {

using testing::Answer;
using testing::FakeRemoteDesktopPortal;
using testing::PortalSetup;

constexpr int control_l = 0xffe3;
constexpr int letter_c = 0x63;
// Short, so that a portal that never answers fails the test quickly instead of hanging it.
constexpr PortalWaits test_waits{ 2000, 500 };

PortalSetup answering(char const* method, Answer answer)
{
    PortalSetup setup;
    setup.answers[method] = answer;
    return setup;
}

// Default setup with one field changed through a member pointer:
// with(&PortalSetup::granted_devices, 2u) alters only the granted devices.
template<typename Field, typename Value> PortalSetup with(Field PortalSetup::*field, Value value)
{
    PortalSetup setup;
    setup.*field = value;
    return setup;
}

// A bus of our own: the machine's real portal must never start here, nor see our requests.
class RemoteDesktopKeystrokeTest : public ::testing::Test {
protected:
    // Runs once per derived suite, so each suite gets a bus of its own, shared by its tests.
    static void SetUpTestSuite()
    {
        s_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(s_bus);
    }
    static void TearDownTestSuite()
    {
        g_test_dbus_down(s_bus);
        g_object_unref(s_bus);
    }

    void SetUp() override
    {
        // Opened by address, so it cannot pick up the real session bus. The message-bus flag makes
        // GDBus register with the bus and get a unique name, from which the code under test builds
        // its request paths.
        m_client = g_dbus_connection_new_for_address_sync(address().c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override
    {
        // The portal goes before the client closes, so neither is still around when the next test
        // starts its own.
        m_portal.reset();
        g_dbus_connection_close_sync(m_client, nullptr, nullptr);
        g_object_unref(m_client);
    }

    static std::string address() { return g_test_dbus_get_bus_address(s_bus); }
    FakeRemoteDesktopPortal& start_portal(PortalSetup setup = {})
    {
        m_portal.emplace(address(), std::move(setup));
        return *m_portal;
    }
    // The "data" folder does not exist at first, so storing a token also tests that the folder
    // gets created.
    std::filesystem::path token_file() const { return m_folder / "data" / "remote-desktop-token"; }
    // Gives the first line without its newline, or an empty string when the file cannot be opened.
    std::string stored_token() const
    {
        std::ifstream in(token_file());
        std::string token;
        std::getline(in, token);
        return token;
    }
    Result<void> copy() { return type_copy_keystroke_through_portal(m_client, token_file(), test_waits); }

    static inline GTestDBus* s_bus = nullptr;
    GDBusConnection* m_client = nullptr;
    testing_support::TempFolder m_folder{ "quorvel-portal" };
    std::optional<FakeRemoteDesktopPortal> m_portal;
};

class SessionHandleTest : public RemoteDesktopKeystrokeTest, public ::testing::WithParamInterface<bool> { };

TEST_P(SessionHandleTest, PressesControlCOnTheKeyboardAndClosesTheSession)
{
    auto& portal = start_portal(with(&PortalSetup::session_handle_as_object_path, GetParam()));
    auto copied = copy();
    ASSERT_TRUE(copied.is_ok()) << copied.error().message;

    auto record = portal.record();
    using Key = std::pair<int, std::uint32_t>;
    // The state is 1 for down and 0 for up. Control must enclose the letter on both sides, or the
    // focused program would see a plain "c".
    EXPECT_EQ(record.keys, (std::vector<Key>{ { control_l, 1 }, { letter_c, 1 }, { letter_c, 0 }, { control_l, 0 } }));
    EXPECT_EQ(record.selected_types, 1u);
    EXPECT_EQ(record.persist_mode, 2u);
    ASSERT_EQ(record.created_sessions.size(), 1u);
    EXPECT_EQ(record.closed_sessions, record.created_sessions);
    // Closing comes last: a session closed earlier could not carry the key events.
    EXPECT_EQ(record.calls.back(), "Close");
}

INSTANTIATE_TEST_SUITE_P(HandleTypes, SessionHandleTest, ::testing::Bool(),
    [](auto const& info) { return info.param ? std::string("ObjectPath") : std::string("String"); });

// Each start spends the token it was given and returns a new one. The first copy sends none and
// stores token-1; the loop then sends token-1 and stores token-2, sends token-2 and stores
// token-3.
TEST_F(RemoteDesktopKeystrokeTest, KeepsTheRestoreTokenSoTheUserIsAskedOnce)
{
    auto& portal = start_portal();
    ASSERT_TRUE(copy().is_ok());
    EXPECT_EQ(portal.record().restore_token, std::nullopt);
    EXPECT_EQ(stored_token(), "token-1");
    auto perms = std::filesystem::status(token_file()).permissions();
    EXPECT_EQ(
        perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);

    for (auto expected : { "token-1", "token-2" }) {
        // Cleared so that the four keys and the zero dialogs below count this copy alone.
        portal.clear_record();
        ASSERT_TRUE(copy().is_ok());
        EXPECT_EQ(portal.record().restore_token, expected);
        EXPECT_EQ(portal.record().dialogs, 0);
        EXPECT_EQ(portal.record().keys.size(), 4u);
    }
    EXPECT_EQ(stored_token(), "token-3");
}

TEST_F(RemoteDesktopKeystrokeTest, TheTokenIsKeptPrivateAndNeverThroughALink)
{
    namespace fs = std::filesystem;
    auto folder = token_file().parent_path();
    fs::create_directories(folder);
    // Starts as 0755, readable by everyone, so that the 0700 expected at the end proves an
    // existing folder is tightened too.
    fs::permissions(folder,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    // Links planted where the token and its temporary file go, both at a file of the user's.
    auto victim = m_folder / "victim";
    std::ofstream(victim) << "planted-token\n";
    fs::create_symlink(victim, token_file());
    // The first exclusive create of the temporary file fails on this link; the link is removed and
    // the second attempt makes a real file, which the rename then puts over the other link.
    fs::create_symlink(victim, fs::path(token_file()).concat(".new"));

    auto& portal = start_portal();
    ASSERT_TRUE(copy().is_ok());
    // The planted token was not read, and the file the links point at is as it was.
    EXPECT_EQ(portal.record().restore_token, std::nullopt);
    std::ifstream kept(victim);
    std::string victim_line;
    std::getline(kept, victim_line);
    EXPECT_EQ(victim_line, "planted-token");

    // symlink_status looks at the path itself; plain status would follow a link and report a
    // regular file even if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(token_file())));
    EXPECT_EQ(stored_token(), "token-1");
    EXPECT_EQ(fs::status(token_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(token_file()).concat(".new"))));
}

// `message` is a fragment to be found in the error, and `session_made` says whether the portal got
// as far as creating a session that must then be closed.
struct RefusalCase {
    char const* name;
    PortalSetup setup;
    char const* message;
    bool session_made;
};

// Found by GoogleTest through argument lookup, so that a failure shows the row's name instead of
// its raw bytes.
void PrintTo(RefusalCase const& row, std::ostream* out)
{
    *out << row.name;
}

class RefusalTest : public RemoteDesktopKeystrokeTest, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(RefusalTest, FailsWithAClearErrorPressesNothingAndClosesTheSession)
{
    auto const& row = GetParam();
    auto& portal = start_portal(row.setup);
    auto started = std::chrono::steady_clock::now();
    auto copied = copy();
    ASSERT_TRUE(copied.is_error());
    EXPECT_NE(copied.error().message.find(row.message), std::string::npos) << copied.error().message;
    // Waits end with the shortened timeouts, not the real ones.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    auto record = portal.record();
    EXPECT_TRUE(record.keys.empty());
    EXPECT_EQ(record.created_sessions.size(), row.session_made ? 1u : 0u);
    // Covers both kinds of row: the one session made was closed, or both lists are empty.
    EXPECT_EQ(record.closed_sessions, record.created_sessions);
    // Holds for the pointer-only row as well, because the missing keyboard is noticed before the
    // token is written.
    EXPECT_FALSE(std::filesystem::exists(token_file()));
}

// The silent row runs into the 500 ms response wait. In the last row the portal grants 2, and 2 &
// 1 is 0, so the session has started but has no keyboard bit.
INSTANTIATE_TEST_SUITE_P(Answers, RefusalTest,
    ::testing::Values(RefusalCase{ "UserCancelsTheDialog", answering("Start", Answer::Cancel), "did not allow", true },
        RefusalCase{ "UserCancelsTheDeviceChoice", answering("SelectDevices", Answer::Cancel), "did not allow", true },
        RefusalCase{ "StartFails", answering("Start", Answer::Fail), "failed Start", true },
        RefusalCase{ "NoSession", answering("CreateSession", Answer::Fail), "CreateSession", false },
        RefusalCase{ "DialogNeverAnswers", answering("Start", Answer::Silent), "did not answer", true },
        RefusalCase{ "OnlyAPointerGranted", with(&PortalSetup::granted_devices, 2u), "no keyboard", true }),
    [](auto const& info) { return std::string(info.param.name); });

// An empty `portal` leaves the bus without any portal at all.
struct PresenceCase {
    char const* name;
    std::optional<PortalSetup> portal;
    bool has_keyboard;
    // Where there is no interface to ask, the keystroke fails at once, saying so.
    bool interface_missing;
};

void PrintTo(PresenceCase const& row, std::ostream* out)
{
    *out << row.name;
}

class PresenceTest : public RemoteDesktopKeystrokeTest, public ::testing::WithParamInterface<PresenceCase> { };

TEST_P(PresenceTest, OffersTheWayOnlyWithAKeyboardAndOtherwiseFailsPlainly)
{
    auto const& row = GetParam();
    if (row.portal)
        start_portal(*row.portal);
    EXPECT_EQ(remote_desktop_has_keyboard(m_client), row.has_keyboard);
    // With the interface present, the property check is the whole test, even for a pointer-only
    // portal.
    if (!row.interface_missing)
        return;
    auto copied = copy();
    ASSERT_TRUE(copied.is_error());
    EXPECT_NE(copied.error().message.find("no remote control portal"), std::string::npos) << copied.error().message;
}

// The keyboard is bit 1: 3 & 1 is 1, so the way is offered, while 2 & 1 is 0. The last two rows
// produce different bus errors that must lead to the same message.
INSTANTIATE_TEST_SUITE_P(Desktops, PresenceTest,
    ::testing::Values(PresenceCase{ "KeyboardAndPointer", with(&PortalSetup::available_devices, 3u), true, false },
        PresenceCase{ "PointerOnly", with(&PortalSetup::available_devices, 2u), false, false },
        PresenceCase{ "PortalWithoutRemoteControl", with(&PortalSetup::remote_desktop, false), false, true },
        PresenceCase{ "NoPortal", std::nullopt, false, true }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel::platform::wayland
