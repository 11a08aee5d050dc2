/*
 * Drives HostApp on a headless platform that keeps its calls as lines of text, so a test can
 * compare what was done and in which order. The fixture takes an app past its first page load and
 * empties that record, so its tests see only the calls they cause themselves. The startup and
 * lifetime tests build their own platform instead, because the calls made during creation are what
 * they check. Tray and window events go straight into on_tray_event and on_window_event, and page
 * requests go through the app's HostServices with its page key.
 */
#include "app/host_app.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/headless/headless_platform.h"
#include "testing/temp_folder.h"

namespace quorvel::app {
namespace {

using platform::HeadlessPlatform;
using platform::TrayEvent;
using platform::TrayEventKind;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Holds one started app with its tray made and nothing left in the call record.
class HostAppTest : public testing::Test {
protected:
    // A failed ASSERT here also keeps the test body from running, so the tests may use m_app
    // without checking it.
    void SetUp() override
    {
        auto created = HostApp::create(m_platform, config::generated_context());
        ASSERT_TRUE(created.is_ok()) << created.error().message;
        m_app = created.release_value();
        // The tray is made only when the first load ends. Without this step the app would still be
        // half started in each test.
        main().end_first_load();
        m_platform.drain();
        // Drops the window, policy and tray calls of the start. Otherwise they would stand before
        // the expected calls in each exact comparison.
        m_platform.clear_calls();
    }

    platform::HeadlessWindow& main() { return *m_platform.window("main"); }

    // Declared before m_app, so it is destroyed after it: the app keeps a reference to its
    // platform.
    HeadlessPlatform m_platform;
    std::unique_ptr<HostApp> m_app;
};

TEST(HostAppStartup, BuildsWindowAndAccessoryPolicyThenTheTrayOnceTheFirstLoadEnds)
{
    HeadlessPlatform platform;
    auto app = HostApp::create(platform, config::generated_context());
    ASSERT_TRUE(app.is_ok()) << app.error().message;

    // ElementsAre matches the whole record, so this also shows that creation itself makes no tray.
    EXPECT_THAT(platform.calls(),
        ElementsAre("create_window main quorvel://localhost/index.html", "activation_policy accessory"));
    EXPECT_FALSE(platform.tray().has_value());

    platform.window("main")->end_first_load();
    // The record was not cleared, so the two calls of the creation are still in front and
    // `create_tray` is the one new entry.
    EXPECT_THAT(platform.calls(),
        ElementsAre("create_window main quorvel://localhost/index.html", "activation_policy accessory", "create_tray"));
    ASSERT_TRUE(platform.tray().has_value());
    auto const& tray = *platform.tray();
    // An ASSERT, because the next lines index the menu up to 2.
    ASSERT_EQ(tray.menu.size(), 3u);
    EXPECT_EQ(tray.menu[0].id, "show");
    EXPECT_EQ(tray.menu[0].title, "Show");
    EXPECT_EQ(tray.menu[1].kind, platform::TrayMenuItem::Kind::Separator);
    EXPECT_EQ(tray.menu[2].id, "quit");
    EXPECT_EQ(tray.menu[2].title, "Quit");
    EXPECT_EQ(tray.image_width, 60);
    EXPECT_EQ(tray.image_height, 60);
    // Four bytes for each pixel, so 60 by 60 pixels need 14400 bytes.
    EXPECT_EQ(tray.image_rgba.size(), 60u * 60u * 4u);

    auto const& window = platform.window("main")->config();
    EXPECT_EQ(window.title, "Quorvel");
    EXPECT_EQ(window.width, 450);
    EXPECT_EQ(window.height, 600);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.focused);
    EXPECT_TRUE(window.resizable);
}

TEST(HostAppStartup, WindowFailureIsAnError)
{
    HeadlessPlatform platform;
    // Set before create, which makes the window itself. The failure has to come back as the
    // Result's error, with no app.
    platform.fail_next_window();
    auto app = HostApp::create(platform, config::generated_context());
    ASSERT_TRUE(app.is_error());
    EXPECT_THAT(app.error().message, testing::HasSubstr("window"));
}

TEST_F(HostAppTest, WindowServesTheEmbeddedShell)
{
    // The address names no file, and the page's HTML is still what it gets.
    auto response = main().web_view().scheme_handler("quorvel://localhost/");
    ASSERT_TRUE(response.is_ok()) << response.error().message;
    EXPECT_EQ(response.value().content_type, "text/html");
    EXPECT_EQ(main().web_view().scheme, "quorvel");
}

TEST_F(HostAppTest, CloseRequestHidesAndIsCancelled)
{
    // The window stays usable after the request: `hide` is the only call recorded, with no exit.
    EXPECT_TRUE(main().request_close());
    EXPECT_THAT(m_platform.calls(), ElementsAre("main: hide"));
    EXPECT_FALSE(main().is_visible().value());

    // The icon brings back the same window, page and all.
    on_tray_event(*m_app, TrayEvent{ TrayEventKind::PrimaryClick, {} });
    m_platform.drain();
    EXPECT_TRUE(main().is_visible().value());
    EXPECT_TRUE(main().focused());
}

TEST_F(HostAppTest, TheWindowShowsOnlyItsOwnPageAndHandsWebAddressesToTheOpener)
{
    auto const& view = main().web_view();
    // Calling an empty std::function throws, so both are checked before use.
    ASSERT_TRUE(view.navigation && view.open_outside);
    EXPECT_EQ(view.navigation(main().config().url), platform::Navigation::Show);
    // A path that is not the start page is still shown when it follows the page's own origin.
    EXPECT_EQ(view.navigation(view.page_origin + "/settings"), platform::Navigation::Show);
    EXPECT_EQ(view.navigation("https://quorvel.test/terms"), platform::Navigation::OpenOutside);
    // The app's scheme alone is not enough. The host here is `evil`, not `localhost`, so the
    // address is neither shown nor passed to the opener.
    EXPECT_EQ(view.navigation("quorvel://evil/index.html"), platform::Navigation::Refuse);
    EXPECT_EQ(view.navigation("about:blank"), platform::Navigation::Refuse);

    // The same opener as the page's openUrl.
    testing_support::TempFolder const folder("quorvel-app-opener");
    auto log = folder / "opened.txt";
    auto opener = folder / "opener";
    // The script appends its first argument as a line, so a second launch would show up as a
    // second line. The temporary stream closes at the end of this statement, before the script can
    // be run.
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> " << log.string() << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    m_platform.set_url_opener({ opener.string() });
    view.open_outside("https://quorvel.test/terms");
    // A log that does not exist yet reads as an empty string, so this can be polled before the
    // script has written anything.
    auto opened = [&log] {
        std::ifstream file(log);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    // The script runs as a process of its own, so its line may arrive after open_outside has
    // returned.
    EXPECT_TRUE(m_platform.drain_until([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), "https://quorvel.test/terms\n");
}

// One tray event, the window state it meets, and the exact calls it must lead to. An empty list
// means that the event is ignored.
struct TrayCase {
    char const* name;
    TrayEvent event;
    bool minimized;
    std::vector<std::string> calls;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(TrayCase const& tray, std::ostream* out)
{
    *out << tray.name;
}

class TrayEvents : public HostAppTest, public testing::WithParamInterface<TrayCase> { };

TEST_P(TrayEvents, CallsTheWindowInOrder)
{
    // Set for both values, and it leaves no entry in the record: the cases that expect no calls
    // rely on that.
    main().set_minimized(GetParam().minimized);
    on_tray_event(*m_app, GetParam().event);
    EXPECT_THAT(m_platform.calls(), ElementsAreArray(GetParam().calls));
    EXPECT_FALSE(m_platform.exit_status().has_value());
}

// The minimized case shows why the order matters: the menu item asks for focus first, which a
// minimized window ignores, and the `show` after it still goes through. The names become part of
// the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, TrayEvents,
    testing::Values(TrayCase{ "MenuShowFocusesFirst", { TrayEventKind::MenuItem, "show" }, false,
                        { "main: set_focus", "main: show" } },
        TrayCase{
            "IconClickShowsFirst", { TrayEventKind::PrimaryClick, {} }, false, { "main: show", "main: set_focus" } },
        TrayCase{ "MenuShowWhileMinimizedStillShows", { TrayEventKind::MenuItem, "show" }, true,
            { "main: set_focus ignored (minimized)", "main: show" } },
        TrayCase{ "IdsAreComparedExactly", { TrayEventKind::MenuItem, "Show" }, false, {} },
        TrayCase{ "QuitWithSpaceIsNotQuit", { TrayEventKind::MenuItem, "quit " }, false, {} },
        TrayCase{ "OtherIdDoesNothing", { TrayEventKind::MenuItem, "settings" }, false, {} },
        TrayCase{ "SecondaryClickDoesNothing", { TrayEventKind::SecondaryClick, {} }, false, {} },
        TrayCase{ "DoubleClickDoesNothing", { TrayEventKind::DoubleClick, {} }, false, {} }),
    [](auto const& info) { return std::string(info.param.name); });

// The fixture gives no Lifetime, so quitting must also work with an empty before_quit. Nothing is
// drained before the checks: the exit is asked for within the event itself.
TEST_F(HostAppTest, QuitExitsWithZeroAtOnce)
{
    on_tray_event(*m_app, TrayEvent{ TrayEventKind::MenuItem, "quit" });
    EXPECT_EQ(m_platform.exit_status(), 0);
    EXPECT_THAT(m_platform.calls(), ElementsAre("exit 0"));
}

TEST(HostAppLifetime, TheServerWaitComesBeforeTheWindowAndItsStopBeforeEveryWayOut)
{
    HeadlessPlatform platform;
    // The braces fill Lifetime in the order of its fields. Only the two hooks are given; they
    // write into the platform's own record, which puts them in one sequence with its calls.
    auto app = HostApp::create(platform, config::generated_context(), {}, {},
        { [&] { platform.record("before window"); }, [&] { platform.record("before quit"); }, {}, {}, nullptr });
    ASSERT_TRUE(app.is_ok()) << app.error().message;
    EXPECT_THAT(platform.calls(),
        ElementsAre(
            "before window", "create_window main quorvel://localhost/index.html", "activation_policy accessory"));

    // "Quit" in the tray, and the system's SIGTERM or SIGINT.
    platform.clear_calls();
    on_tray_event(*app.value(), TrayEvent{ TrayEventKind::MenuItem, "quit" });
    EXPECT_THAT(platform.calls(), ElementsAre("before quit", "exit 0"));
    platform.clear_calls();
    // The headless exit only records, so the same app can be asked to end a second time, and
    // before_quit runs again for it.
    ASSERT_TRUE(platform.request_quit());
    EXPECT_THAT(platform.calls(), ElementsAre("before quit", "exit 0"));
}

TEST_F(HostAppTest, StartAtLoginIsReadAndSwitchedThroughThePlatform)
{
    // Sends a request as the page would and returns whether it succeeded, with the value or the
    // error text. The request carries the app's page key and the numbers of its success and
    // failure callbacks.
    auto invoke = [&](std::string const& operation, Json args) {
        std::optional<std::pair<bool, Json>> answer;
        Json request{ { "operation", operation }, { "success", 1 }, { "failure", 2 },
            { "key", m_app->services().page_key() }, { "args", std::move(args) } };
        m_app->services().handle(
            platform::PageMessage{ request.dump(), "quorvel://localhost/index.html" },
            [&](std::string const& text) {
                auto envelope = Json::parse(text);
                answer.emplace(envelope["ok"].get<bool>(), envelope["value"]);
            },
            "main");
        // The answer may come later through the event loop, so the loop is run until the callback
        // has filled it.
        m_platform.drain_until([&] { return answer.has_value(); });
        // Without an answer the comparison fails on a readable text instead of throwing on an
        // empty optional.
        return answer.value_or(std::pair{ false, Json("no answer") });
    };
    // The first of the pair is the request's success, the second its value: here a successful
    // answer of false.
    EXPECT_EQ(invoke("autostart|get", Json::object()), std::pair(true, Json(false)));
    EXPECT_EQ(invoke("autostart|set", { { "enabled", true } }), std::pair(true, Json(true)));
    EXPECT_TRUE(m_platform.starts_at_login().value());
    EXPECT_EQ(invoke("autostart|get", Json::object()), std::pair(true, Json(true)));
    // The entry removed by hand: read as it is now.
    ASSERT_TRUE(m_platform.set_starts_at_login(false).is_ok());
    EXPECT_EQ(invoke("autostart|get", Json::object()), std::pair(true, Json(false)));
    // A string is refused rather than read as true, and the error text arrives in the same `value`
    // field as a result would.
    EXPECT_EQ(invoke("autostart|set", { { "enabled", "yes" } }),
        std::pair(false, Json("argument `enabled` must be true or false")));
    EXPECT_EQ(
        invoke("autostart|remove", Json::object()), std::pair(false, Json("unknown operation `autostart|remove`")));
}

// Every row of operations.json has exactly one handler in the app, taking and answering its kinds.
TEST_F(HostAppTest, EveryOperationHasOneHandlerOfItsKinds)
{
    EXPECT_THAT(bridge::disagreements(bridge::HostServices::operations(), m_app->services().handlers()), IsEmpty());
}

// Only a close request is acted on. A focus event is neither cancelled nor turned into a window
// call.
TEST_F(HostAppTest, OtherWindowEventsChangeNothing)
{
    platform::WindowEvent focused(platform::WindowEventKind::Focused);
    on_window_event(main(), focused);
    EXPECT_FALSE(focused.close_cancelled());
    EXPECT_THAT(m_platform.calls(), IsEmpty());
}

} // namespace
} // namespace quorvel::app
