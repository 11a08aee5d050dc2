/*
 * Runs PortalShortcuts against a test portal, a child process that takes the real portal's name on
 * the session bus. Each test looks from both sides: the portal is asked over its own test
 * interface what is bound, and the handlers record what reached the program. Binding finishes
 * after add() has returned, so tests iterate until the portal lists the shortcut before they press
 * it. The portal is stopped after each test, which leaves its name free for the next.
 */
#include "platform/freedesktop/portal_shortcuts.h"

#include <gtest/gtest.h>

#include "testing/freedesktop/private_bus_test_support.h"

namespace quorvel::platform {
namespace {

using testing::ChildProcess;
using testing::drain_main_context;
using testing::iterate_until;

struct Binding {
    std::string session;
    std::string id;
    std::string description;
    std::string preferred_trigger;
};

// One connection serves the whole program, so the shortcuts under test and the helper calls talk
// to the bus as the same client.
GDBusConnection* session_bus()
{
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// Asks the test portal what its open sessions bound.
std::vector<Binding> bindings()
{
    std::vector<Binding> found;
    auto* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.portal.Desktop",
        "/org/freedesktop/portal/desktop", "dev.quorvel.TestPortal", "Bindings", nullptr, G_VARIANT_TYPE("(a(ssss))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed call looks the same as nothing bound. That suits polling, but an empty list alone
    // does not prove that the portal answered.
    if (reply == nullptr)
        return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ssss))", &iter);
    char const *session, *id, *description, *trigger;
    // "&s" lends pointers into the reply instead of copying, so the strings are copied into the
    // Binding before the reply is released.
    while (g_variant_iter_next(iter, "(&s&s&s&s)", &session, &id, &description, &trigger))
        found.push_back(Binding{ session, id, description, trigger });
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
}

// Presses a bound shortcut on the test portal, as the desktop would; false when it is not bound.
bool press(char const* id, char const* token)
{
    GError* error = nullptr;
    auto* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.portal.Desktop",
        "/org/freedesktop/portal/desktop", "dev.quorvel.TestPortal", "Activate", g_variant_new("(ss)", id, token),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Any failed call gives false, a timeout included, not just an id that is unknown to the
    // portal.
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    // The signals went out before the answer: run their handlers now.
    drain_main_context();
    return true;
}

class PortalShortcutsTest : public ::testing::Test {
protected:
    // Waits for the portal's "ready" line, so that a test does not call it too early. A failed
    // ASSERT here leaves this helper but not the test that called it.
    void start_portal(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), QUORVEL_TEST_PORTAL);
        m_portal = std::make_unique<ChildProcess>(args, std::vector<std::pair<std::string, std::string>>{});
        ASSERT_TRUE(m_portal->wait_for_line("ready"));
    }

    // The log callback captures the fixture, so the returned object must not outlive it. Tests
    // hold it in a local variable, which is destroyed before TearDown stops the portal.
    std::unique_ptr<PortalShortcuts> shortcuts()
    {
        return std::make_unique<PortalShortcuts>(session_bus(), "Quorvel: bring the selected text into the editor",
            [this](std::string const& line) { m_log.push_back(line); });
    }

    void TearDown() override { stop_portal(); }

    // Returns once the bus knows the portal is gone, so that the next one can take its name.
    void stop_portal()
    {
        m_portal.reset();
        iterate_until([] {
            auto* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            // Stays FALSE when the bus gives no answer, so a failed query also ends the wait.
            gboolean owned = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            return owned == FALSE;
        });
    }

    std::unique_ptr<ChildProcess> m_portal;
    std::vector<std::string> m_log;
};

TEST_F(PortalShortcutsTest, OfferedOnlyWhenThePortalHasTheInterface)
{
    // This has to come before the first start_portal(), while nothing owns the portal's name.
    EXPECT_EQ(PortalShortcuts::probe(session_bus()), PortalState::Missing) << "no portal on the bus at all";
    start_portal({ "--without-global-shortcuts" });
    EXPECT_EQ(PortalShortcuts::probe(session_bus()), PortalState::Missing) << "a portal without the interface";
    stop_portal();
    start_portal();
    EXPECT_EQ(PortalShortcuts::probe(session_bus()), PortalState::Offered);
}

TEST_F(PortalShortcutsTest, BindsTheTriggerWithItsDescriptionAndRunsTheHandlerOncePerActivation)
{
    start_portal();
    auto portal = shortcuts();
    std::vector<std::string> tokens;
    ASSERT_TRUE(
        portal->add("CTRL+SHIFT+i", [&](auto const& activation) { tokens.push_back(activation.activation_token); })
            .is_ok());
    // Success from add() does not yet mean the shortcut is bound. The wait needs both sides: the
    // client knows its session, and the portal lists a binding.
    ASSERT_TRUE(iterate_until([&] { return !portal->session().empty() && !bindings().empty(); }));

    auto bound = bindings();
    ASSERT_EQ(bound.size(), 1U);
    EXPECT_EQ(bound[0].session, portal->session());
    EXPECT_EQ(bound[0].id, "CTRL+SHIFT+i");
    EXPECT_EQ(bound[0].preferred_trigger, "CTRL+SHIFT+i");
    EXPECT_EQ(bound[0].description, "Quorvel: bring the selected text into the editor");

    ASSERT_TRUE(press("CTRL+SHIFT+i", "token-1"));
    // Can be compared at once, because press() runs the pending handlers before it returns.
    EXPECT_EQ(tokens, std::vector<std::string>{ "token-1" });
    // Older portals send no token: the handler still runs, with none.
    ASSERT_TRUE(press("CTRL+SHIFT+i", ""));
    EXPECT_EQ(tokens, (std::vector<std::string>{ "token-1", "" }));
    EXPECT_TRUE(m_log.empty()) << m_log.front();
}

TEST_F(PortalShortcutsTest, AChangedShortcutIsBoundAfreshInANewSession)
{
    start_portal();
    auto portal = shortcuts();
    int old_presses = 0;
    int new_presses = 0;
    ASSERT_TRUE(portal->add("CTRL+SHIFT+i", [&](auto const&) { ++old_presses; }).is_ok());
    ASSERT_TRUE(iterate_until([&] { return bindings().size() == 1; }));
    auto first_session = portal->session();

    // What the page does when the user picks another shortcut: unregister, register.
    portal->remove("CTRL+SHIFT+i");
    ASSERT_TRUE(portal->add("ALT+LOGO+k", [&](auto const&) { ++new_presses; }).is_ok());
    // The old binding may still be listed for a while, so a count of one is not enough: the id
    // must be the new one too.
    ASSERT_TRUE(iterate_until([&] {
        auto bound = bindings();
        return bound.size() == 1 && bound[0].id == "ALT+LOGO+k";
    }));
    EXPECT_NE(portal->session(), first_session);
    EXPECT_EQ(bindings()[0].session, portal->session());

    // Pressing the old trigger must fail at the portal itself; the zero count further down shows
    // that its handler did not run for the new trigger either.
    EXPECT_FALSE(press("CTRL+SHIFT+i", "")) << "the old session is closed";
    ASSERT_TRUE(press("ALT+LOGO+k", ""));
    EXPECT_EQ(old_presses, 0);
    EXPECT_EQ(new_presses, 1);

    // The last one removed closes the session: nothing is left bound.
    portal->remove("ALT+LOGO+k");
    // The portal learns of the closed session over the bus, so its list is polled until it is
    // empty.
    ASSERT_TRUE(iterate_until([&] { return bindings().empty(); }));
    EXPECT_TRUE(portal->session().empty());
}

} // namespace
} // namespace quorvel::platform
