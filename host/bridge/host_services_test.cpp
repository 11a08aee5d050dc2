/*
 * Drives HostServices as a page would, on the headless platform. call() and invoke() send JSON
 * through handle() and drain the platform until the reply arrives, so a test reads the same
 * whichever thread the operation uses. Tests then judge the reply, the scripts evaluated in the
 * window, the calls the platform recorded, or files written by small shell scripts that play the
 * helper programs. The closing tests compare the compiled table with operations.json and exercise
 * the agreement check between table and handlers.
 */
#include "bridge/host_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

#include "platform/headless/headless_platform.h"
#include "testing/temp_folder.h"

namespace quorvel::bridge {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Must lie under the page_origin given to the fixture's services; otherwise handle() drops each
// request in silence and the tests see only missing answers.
constexpr char const* page_url = "quorvel://localhost/index.html";

struct Answer {
    bool ok = false;
    Json value;
};

std::filesystem::path temp_directory()
{
    // Made on first use and shared by the tests in this process, so a file left by one is visible
    // to the next. That is why logs are removed before use and scripts written afresh under their
    // names.
    static testing_support::TempFolder const folder("quorvel-bridge");
    return folder.path();
}

std::filesystem::path write_script(std::string const& name, std::string const& body)
{
    auto path = temp_directory() / name;
    // Opening truncates, so a script of the same name is replaced. The temporary stream closes at
    // the end of this statement; Linux refuses to start a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

class HostServicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto window = m_platform.create_window(platform::WindowConfig{ "main", "Quorvel", page_url, 450, 600 }, {}, {});
        // A failed assertion in SetUp skips the test body, so no test goes on with a null
        // m_window.
        ASSERT_TRUE(window.is_ok());
        m_window = m_platform.window("main");
        m_services.add_window(*m_window);
    }

    // Sends one request as the page would and waits for its answer; nothing when the
    // host never answers.
    std::optional<Answer> call(Json const& request, std::string const& url = page_url,
        std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        // Shared with the reply, which a worker may still call after the wait below has given up;
        // a local captured by reference would be gone by then.
        auto answer = std::make_shared<std::optional<Answer>>();
        auto body = request.dump();
        m_services.handle(
            platform::PageMessage{ body, url },
            [answer](std::string const& text) {
                auto envelope = Json::parse(text);
                EXPECT_EQ(envelope.size(), 2U) << text;
                *answer = Answer{ envelope.at("ok").get<bool>(), envelope.at("value") };
            },
            "main");
        // Stops early once an answer lands. A test that expects silence waits out the whole limit,
        // so those pass 200 milliseconds in place of the default five seconds.
        m_platform.drain_until([&] { return answer->has_value(); }, limit);
        return *answer;
    }

    Answer invoke(std::string const& operation, Json args = Json::object())
    {
        auto answer = call(Json{ { "operation", operation }, { "success", 1 }, { "failure", 2 }, { "key", "page-key" },
            { "args", std::move(args) } });
        EXPECT_TRUE(answer.has_value()) << operation << " was not answered";
        // A missing answer is recorded without stopping the test, and this value lets the caller's
        // own checks go on.
        return answer.value_or(Answer{ false, "no answer" });
    }

    // Scripts the host ran in the page that call back into `callback`.
    std::vector<std::string> callbacks_to(std::uint32_t callback)
    {
        std::vector<std::string> found;
        auto prefix = "runCallback(" + std::to_string(callback) + ", ";
        for (auto const& script : m_window->evaluated_scripts()) {
            auto at = script.find(prefix);
            // Keeps what stands between the prefix and the last `);`, so `runCallback(77, "a");`
            // gives `"a"` with its quotes. The comma in the prefix keeps callback 7 from matching
            // 77, and searching from the end leaves a `);` inside the payload alone.
            if (at != std::string::npos)
                found.push_back(script.substr(at + prefix.size(), script.rfind(");") - at - prefix.size()));
        }
        return found;
    }

    // Declared before the services, which hold a reference to it, and so destroyed after them and
    // their workers.
    platform::HeadlessPlatform m_platform;
    HostServices m_services{ m_platform, HostServicesOptions{ "Quorvel", "quorvel://localhost", "page-key", 2, {} } };
    platform::HeadlessWindow* m_window = nullptr;
};

TEST_F(HostServicesTest, RequestsWithoutThePageKeyAreNeverAnswered)
{
    auto quick = std::chrono::milliseconds(200);
    Json request{ { "operation", "readClipboardText" }, { "success", 1 }, { "failure", 2 },
        { "args", Json::object() } };
    EXPECT_FALSE(call(request, page_url, quick).has_value());
    request["key"] = "another-key";
    EXPECT_FALSE(call(request, page_url, quick).has_value());
    // A number as the key must be turned away quietly too, not reach a string conversion that
    // throws.
    request["key"] = 7;
    EXPECT_FALSE(call(request, page_url, quick).has_value());

    auto answer = std::make_shared<bool>(false);
    m_services.handle(
        platform::PageMessage{ "not json", page_url }, [answer](std::string const&) { *answer = true; }, "main");
    m_platform.drain();
    EXPECT_FALSE(*answer);
}

TEST_F(HostServicesTest, PagesFromElsewhereAreNeverAnsweredEvenWithTheKey)
{
    auto quick = std::chrono::milliseconds(200);
    Json request{ { "operation", "readClipboardText" }, { "success", 1 }, { "failure", 2 }, { "key", "page-key" } };
    // The empty address is what the window sends while a document is being replaced.
    for (auto const* url :
        { "https://evil.test/index.html", "quorvel://localhost.evil.test/", "quorvel://evil/", "about:blank", "" }) {
        // The second address starts with our origin's text but continues into another host name,
        // so a plain prefix comparison would let it through.
        EXPECT_FALSE(call(request, url, quick).has_value()) << url;
        // Not even a failure for an operation outside the catalogue.
        EXPECT_FALSE(call(Json{ { "operation", "nope" }, { "key", "page-key" } }, url, quick).has_value()) << url;
    }
    // The same request succeeds from the bare origin without a path, so it was the address alone
    // that silenced it above.
    EXPECT_TRUE(call(request, "quorvel://localhost")->ok);
}

TEST_F(HostServicesTest, NamesOutsideTheCatalogueFail)
{
    struct Case {
        char const* operation;
        char const* error;
    };
    // The rows with ` > ` are names in the generated refused list. `fs` is no known module, while
    // `window`, `store` and `oauth` are, so their unknown operations are quoted whole.
    for (auto const& [operation, error] :
        { Case{ "app|show", "app > show" }, Case{ "app|hide", "app > hide" }, Case{ "dialog|open", "dialog > open" },
            Case{ "dialog|confirm", "dialog > confirm" }, Case{ "notification|all", "notification > all" },
            Case{ "fs|readFile", "unknown module `fs`" }, Case{ "window|center", "unknown operation `window|center`" },
            Case{ "deleteEverything", "unknown operation `deleteEverything`" },
            Case{ "store|frobnicate", "unknown operation `store|frobnicate`" },
            Case{ "oauth|stop", "unknown operation `oauth|stop`" } }) {
        auto answer = invoke(operation);
        EXPECT_FALSE(answer.ok) << operation;
        EXPECT_EQ(answer.value, error) << operation;
    }
}

TEST_F(HostServicesTest, ArgumentErrorsNameTheArgument)
{
    struct Case {
        char const* operation;
        Json args;
        char const* error;
    };
    // Several rows name `store` and `oauth` operations that have no handler in this fixture; the
    // argument error still comes first, because handle() checks arguments before run() looks for a
    // handler. A required string refuses null, and a missing `value` is an error although any kind
    // of value would do.
    std::vector<Case> const cases{
        { "registerShortcut", Json{ { "handler", 5 } }, "missing argument `accelerator`" },
        { "registerShortcut", Json{ { "accelerator", 5 }, { "handler", 5 } },
            "argument `accelerator` must be a string" },
        { "registerShortcut", Json{ { "accelerator", "Shift+I" }, { "handler", -1 } },
            "argument `handler` must be a callback id" },
        { "spawnProgram", Json{ { "program", "osascript" }, { "args", Json::array({ 1 }) }, { "onEvent", 3 } },
            "argument `args` must be a list of strings" },
        { "listen", Json{ { "event", "oauth://url" }, { "windowLabel", 3 }, { "handler", 4 } },
            "argument `windowLabel` must be a string or null" },
        { "writeClipboardText", Json::object(), "missing argument `text`" },
        { "store|set", Json{ { "path", "main.data" }, { "value", 1 } }, "missing argument `key`" },
        { "oauth|cancel", Json{ { "port", "80" } }, "argument `port` must be a number" },
        { "oauth|cancel", Json::object(), "missing argument `port`" },
        { "oauth|start", Json{ { "config", "x" } }, "argument `config` must be an object" },
        { "store|keys", Json::object(), "missing argument `path`" },
        { "store|save", Json{ { "path", nullptr } }, "argument `path` must be a string" },
        { "store|has", Json{ { "path", true }, { "key", "a" } }, "argument `path` must be a string" },
        { "store|get", Json{ { "path", "main.data" } }, "missing argument `key`" },
        { "store|delete", Json{ { "path", "main.data" }, { "key", 5 } }, "argument `key` must be a string" },
        { "store|set", Json{ { "path", "main.data" }, { "key", "a" } }, "missing argument `value`" },
        { "pasteBack", Json{ { "capture", -1 }, { "text", "x" } }, "argument `capture` must be a capture's number" },
        { "pasteBack", Json{ { "capture", 1.5 }, { "text", "x" } }, "argument `capture` must be a capture's number" },
    };
    for (auto const& [operation, args, error] : cases) {
        auto answer = invoke(operation, args);
        EXPECT_FALSE(answer.ok) << operation;
        EXPECT_EQ(answer.value, error) << operation;
    }

    // Built by hand because invoke() adds both ids. Both are missing here and `success` is named,
    // as handle() looks for it first.
    auto no_callbacks
        = call(Json{ { "operation", "show" }, { "key", "page-key" }, { "args", { { "label", "main" } } } });
    ASSERT_TRUE(no_callbacks.has_value());
    EXPECT_EQ(no_callbacks->value, "missing argument `success`");

    auto listed = invoke("store|keys", Json::array({ "main.data" }));
    EXPECT_EQ(listed.value, "the arguments must be an object");
}

TEST_F(HostServicesTest, ShortcutLifecycle)
{
    Json shortcut{ { "accelerator", "Shift+CommandOrControl+I" }, { "handler", 77 } };
    EXPECT_TRUE(invoke("registerShortcut", shortcut).ok);
    EXPECT_EQ(invoke("isShortcutRegistered", { { "accelerator", "Shift+CommandOrControl+I" } }).value, true);

    // A second registration of the same text, or of the same keys spelt otherwise, fails
    // and leaves the first one working.
    auto again = invoke("registerShortcut", shortcut);
    EXPECT_FALSE(again.ok);
    EXPECT_THAT(again.value.get<std::string>(), HasSubstr("already registered"));
    // The spelling differs in case and in `ctrl` for `CommandOrControl`, yet means the same keys,
    // so callback 78 must not get hold of them.
    EXPECT_FALSE(invoke("registerShortcut", { { "accelerator", "shift+ctrl+i" }, { "handler", 78 } }).ok);

    platform::HotKey keys{ ModifierShift | ModifierControl, "I" };
    ASSERT_TRUE(m_platform.press_hot_key(keys));
    ASSERT_TRUE(m_platform.press_hot_key(keys));
    // One call for each press, carrying the accelerator as the page first spelt it. The payload is
    // JSON, hence the inner quotes.
    EXPECT_THAT(callbacks_to(77), testing::ElementsAre("\"Shift+CommandOrControl+I\"", "\"Shift+CommandOrControl+I\""));
    EXPECT_TRUE(callbacks_to(78).empty());

    EXPECT_TRUE(invoke("unregisterShortcut", { { "accelerator", "Shift+CommandOrControl+I" } }).ok);
    EXPECT_EQ(invoke("isShortcutRegistered", { { "accelerator", "Shift+CommandOrControl+I" } }).value, false);
    EXPECT_FALSE(m_platform.press_hot_key(keys));
    EXPECT_TRUE(invoke("unregisterShortcut", { { "accelerator", "Alt+F4" } }).ok);
}

TEST_F(HostServicesTest, ShortcutsThatCannotBeRegistered)
{
    // `Ctrl+T` is well formed and fails only because the key is taken here. `K` and `Shift+K` fail
    // without any reservation, while `F9` needs no modifier and passes below.
    m_platform.take_hot_key("T");
    for (auto const* text : { "Shift++I", "I+Shift", "Hyper+I", "Shift+Ctrl", "Command+\\", "Shift+F24", "Ctrl+T", "K",
             "Shift+K", "Space", "Shift+Enter" }) {
        auto answer = invoke("registerShortcut", { { "accelerator", text }, { "handler", 1 } });
        EXPECT_FALSE(answer.ok) << text;
        EXPECT_EQ(invoke("isShortcutRegistered", { { "accelerator", text } }).value, false) << text;
    }
    // The backslash is accepted by its name, though the character itself was refused in the list
    // above.
    EXPECT_TRUE(invoke("registerShortcut", { { "accelerator", "Command+BACKSLASH" }, { "handler", 1 } }).ok);
    EXPECT_TRUE(invoke("registerShortcut", { { "accelerator", "shift+commandorcontrol+i" }, { "handler", 1 } }).ok);
    EXPECT_TRUE(invoke("registerShortcut", { { "accelerator", "F9" }, { "handler", 1 } }).ok);
}

TEST_F(HostServicesTest, ClipboardText)
{
    EXPECT_EQ(invoke("readClipboardText").value, nullptr);
    EXPECT_TRUE(invoke("writeClipboardText", { { "text", "Grüße, world" } }).ok);
    EXPECT_EQ(invoke("readClipboardText").value, "Grüße, world");
    EXPECT_TRUE(invoke("writeClipboardText", { { "text", "" } }).ok);
    EXPECT_EQ(invoke("readClipboardText").value, "");
    EXPECT_EQ(invoke("readClipboardHtml").value, nullptr);

    // With formatting both go on the clipboard; a plain write leaves none behind.
    EXPECT_TRUE(invoke("writeClipboardText", { { "text", "bold" }, { "html", "<b>bold</b>" } }).ok);
    EXPECT_EQ(invoke("readClipboardText").value, "bold");
    EXPECT_EQ(invoke("readClipboardHtml").value, "<b>bold</b>");
    EXPECT_TRUE(invoke("writeClipboardText", { { "text", "plain" }, { "html", nullptr } }).ok);
    EXPECT_EQ(invoke("readClipboardHtml").value, nullptr);
    EXPECT_EQ(invoke("writeClipboardText", { { "text", "x" }, { "html", 5 } }).value,
        "argument `html` must be a string or null");
}

TEST_F(HostServicesTest, OnlyTheCopyScriptRuns)
{
    // Each line probes one thing: `$2` is the helper's second argument, the next line goes to
    // stderr, byte 377 octal is not valid UTF-8, the fourth shows the environment, and 3 is the
    // exit status to be reported.
    auto script = write_script("osascript",
        "echo \"ran $2\"\necho \"to stderr\" >&2\nprintf 'bad \\377\\n'\n"
        "echo \"HOME=${HOME:-unset} KEPT=${KEPT:-unset}\"\nexit 3\n");
    m_platform.set_program("osascript", script);
    // This is the helper's whole environment, not an addition to the test's own, so HOME comes out
    // unset.
    m_platform.set_program_environment({ "KEPT=yes" });

    // The right program name alone is not enough: with a script of the page's own the request is
    // refused.
    auto refused = invoke("spawnProgram",
        { { "program", "osascript" }, { "args", Json::array({ "-e", "do shell script \"rm -rf ~\"" }) },
            { "onEvent", 9 } });
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(invoke("spawnProgram", { { "program", "sh" }, { "args", Json::array() }, { "onEvent", 9 } }).ok);

    auto started
        = invoke("spawnProgram", { { "program", "osascript" }, { "args", copy_script_arguments() }, { "onEvent", 9 } });
    ASSERT_TRUE(started.ok) << started.value;
    EXPECT_GT(started.value.get<int>(), 0);

    // The request is answered once the program has started; its output follows through callback 9,
    // and `Terminated` comes as the last event.
    ASSERT_TRUE(m_platform.drain_until([&] {
        auto events = callbacks_to(9);
        return !events.empty() && events.back().find("Terminated") != std::string::npos;
    }));
    std::vector<Json> events;
    for (auto const& text : callbacks_to(9))
        events.push_back(Json::parse(text));
    std::vector<Json> stdout_events;
    for (auto const& event : events) {
        if (event["event"] == "Stdout")
            stdout_events.push_back(event["payload"]);
    }
    // Lines keep their order within stdout. The line with the invalid byte is absent here and
    // shows up as the single `Error` event instead.
    EXPECT_THAT(stdout_events, testing::ElementsAre("ran tell application \"System Events\"", "HOME=unset KEPT=yes"));
    // Counted, not placed: stderr is a stream of its own, so its line may come before or between
    // those of stdout.
    EXPECT_EQ(std::count(events.begin(), events.end(), Json{ { "event", "Stderr" }, { "payload", "to stderr" } }), 1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](Json const& e) { return e["event"] == "Error"; }), 1);
    EXPECT_EQ(events.back(),
        (Json{ { "event", "Terminated" }, { "payload", Json{ { "code", 3 }, { "signal", nullptr } } } }));
}

TEST_F(HostServicesTest, OnlyTheCopyKeystrokeOfACaptureTheShortcutBeganRecordsTheWindowAPasteBackReaches)
{
    m_platform.set_program("osascript", write_script("osascript", "exit 0\n"));
    // Before a copy has run there is capture 0, which has no window, so a paste back to it is
    // refused.
    EXPECT_EQ(
        invoke("captureSource").value, (Json{ { "capture", 0 }, { "pasteBack", false }, { "application", nullptr } }));
    EXPECT_FALSE(invoke("pasteBack", { { "capture", 0 }, { "text", "typed anywhere" }, { "restore", nullptr } }).ok);

    m_platform.set_foreign_window(platform::ForeignWindow{ 42, "Gedit", "Gedit", 4242 });
    // Each run of the copy script starts the next capture number, which is why the expected
    // numbers below go 1, 2, 3.
    auto copy = [&] {
        return invoke(
            "spawnProgram", { { "program", "osascript" }, { "args", copy_script_arguments() }, { "onEvent", 9 } })
            .ok;
    };
    // The page picks the moment: no window.
    ASSERT_TRUE(copy());
    // A foreign window is set, but no shortcut was pressed, so capture 1 is counted without a
    // window to return to.
    EXPECT_EQ(
        invoke("captureSource").value, (Json{ { "capture", 1 }, { "pasteBack", false }, { "application", nullptr } }));

    ASSERT_TRUE(invoke("registerShortcut", { { "accelerator", "Shift+CommandOrControl+I" }, { "handler", 77 } }).ok);
    ASSERT_TRUE(m_platform.press_hot_key(platform::HotKey{ ModifierShift | ModifierControl, "I" }));
    ASSERT_TRUE(copy());
    // The press before this copy ties capture 2 to the foreign window, whose name is then
    // reported.
    EXPECT_EQ(
        invoke("captureSource").value, (Json{ { "capture", 2 }, { "pasteBack", true }, { "application", "Gedit" } }));

    // Drops what the earlier steps recorded, so the calls checked below can only come from this
    // paste.
    m_platform.clear_calls();
    auto pasted = invoke("pasteBack", { { "capture", 2 }, { "text", "the rewrite" }, { "restore", "before" } });
    ASSERT_TRUE(pasted.ok) << pasted.value;
    auto calls = m_platform.calls();
    EXPECT_THAT(calls, testing::Contains("main: hide"));
    EXPECT_THAT(calls, testing::Contains("focus_foreign_window 42"));
    EXPECT_THAT(calls, testing::Contains("offer_clipboard_text the rewrite to 42"));
    EXPECT_THAT(calls, testing::Not(testing::Contains(testing::HasSubstr("offer_clipboard_formatted"))));
    // After the paste the clipboard holds the `restore` text again, not the rewrite offered for
    // it.
    EXPECT_EQ(m_platform.clipboard(), "before");
    EXPECT_FALSE(invoke("pasteBack", { { "capture", -1 }, { "text", "x" } }).ok);

    // A formatted rewrite is offered with its HTML beside the text.
    ASSERT_TRUE(m_platform.press_hot_key(platform::HotKey{ ModifierShift | ModifierControl, "I" }));
    ASSERT_TRUE(copy());
    m_platform.clear_calls();
    pasted = invoke("pasteBack",
        { { "capture", 3 }, { "text", "the rewrite" }, { "restore", "before" },
            { "html", "<p><b>the</b> rewrite</p>" } });
    ASSERT_TRUE(pasted.ok) << pasted.value;
    calls = m_platform.calls();
    EXPECT_THAT(calls, testing::Contains("offer_clipboard_formatted <p><b>the</b> rewrite</p>"));
    EXPECT_THAT(calls, testing::Contains("offer_clipboard_text the rewrite to 42"));
    EXPECT_EQ(invoke("pasteBack", { { "capture", 3 }, { "text", "x" }, { "html", true } }).value,
        "argument `html` must be a string or null");
}

TEST_F(HostServicesTest, ThePageCannotSetTheHelpersEnvironmentOrFolder)
{
    auto record = temp_directory() / "helper-runs.txt";
    // The helper appends one line for each run, so the count at the end is right only if the file
    // starts out absent.
    std::filesystem::remove(record);
    auto helper = write_script("osascript",
        "echo \"LD_PRELOAD=${LD_PRELOAD:-unset} KEPT=${KEPT:-unset} PWD=$(pwd)\" >> " + record.string() + "\n");
    m_platform.set_program("osascript", helper);
    m_platform.set_program_environment({ "KEPT=yes" });
    auto spawn = [&](Json options, std::uint32_t on_event) {
        return invoke("spawnProgram",
            { { "program", "osascript" }, { "args", copy_script_arguments() }, { "options", std::move(options) },
                { "onEvent", on_event } });
    };

    // A given `env` or `cwd` is refused whatever it holds: an empty object, or a folder next to
    // another option, is no exception.
    std::vector<Json> const refused{
        { { "env", { { "LD_PRELOAD", (temp_directory() / "page.so").string() } } } },
        { { "env", { { "KEPT", "no" } } } },
        { { "env", Json::object() } },
        { { "cwd", "/" } },
        { { "cwd", temp_directory().string() }, { "encoding", "utf-8" } },
    };
    std::uint32_t on_event = 20;
    for (auto const& options : refused) {
        // Refused runs use callbacks 20 to 24 and accepted ones 25 to 27, so events of one run are
        // not taken for another's.
        auto answer = spawn(options, on_event++);
        EXPECT_FALSE(answer.ok) << options;
        EXPECT_THAT(answer.value.dump(), HasSubstr("is not accepted")) << options;
    }

    // What the client sends (no options, or an empty object) still runs the helper, as the host
    // set it up.
    for (auto const& options : { Json(nullptr), Json::object(), Json{ { "env", nullptr }, { "cwd", nullptr } } }) {
        auto const callback = on_event++;
        // Null for `options` as a whole, or for `env` and `cwd` within it, counts as leaving them
        // out.
        auto answer = spawn(options, callback);
        ASSERT_TRUE(answer.ok) << options << " " << answer.value;
        // Each run is seen to its end before the next, so the record is complete when it is read.
        ASSERT_TRUE(m_platform.drain_until([&] {
            auto events = callbacks_to(callback);
            return !events.empty() && events.back().find("Terminated") != std::string::npos;
        })) << options;
    }
    std::ifstream runs(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(runs, line);)
        lines.push_back(line);
    // The helper inherits the folder of the test process. Three equal lines account for the three
    // accepted runs, so none of the five refused ones started the helper.
    auto const expected = "LD_PRELOAD=unset KEPT=yes PWD=" + std::filesystem::current_path().string();
    EXPECT_THAT(lines, testing::ElementsAre(expected, expected, expected));
}

TEST_F(HostServicesTest, OpenUrlChecksTheRuleAndTheOpenersStatus)
{
    auto log = temp_directory() / "opened.txt";
    std::filesystem::remove(log);
    // The script logs its argument, then exits with the status of the final test: 1 for the
    // failing address, 0 for the others.
    auto opener
        = write_script("opener", "echo \"$1\" >> " + log.string() + "\n[ \"$1\" != \"https://fails.test/\" ]\n");
    m_platform.set_url_opener({ opener.string() });

    EXPECT_TRUE(invoke("openUrl", { { "url", "https://quorvel.test/settings" } }).ok);
    EXPECT_TRUE(invoke("openUrl", { { "url", "mailto:support@quorvel.test" } }).ok);
    EXPECT_FALSE(invoke("openUrl", { { "url", "file:///etc/passwd" } }).ok);
    EXPECT_FALSE(invoke("openUrl", { { "url", "https://-x.test" } }).ok);
    auto failed = invoke("openUrl", { { "url", "https://fails.test/" } });
    EXPECT_FALSE(failed.ok);
    EXPECT_THAT(failed.value.get<std::string>(), HasSubstr("exit status 1"));

    std::ifstream opened(log);
    std::string content((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    // Three lines for five requests: the two refused by the rule never reached the opener, and the
    // failing one did.
    EXPECT_EQ(content, "https://quorvel.test/settings\nmailto:support@quorvel.test\nhttps://fails.test/\n");
}

TEST_F(HostServicesTest, AddressesOpenedOutsideFollowTheRulesOfOpenUrl)
{
    auto log = temp_directory() / "opened-outside.txt";
    std::filesystem::remove(log);
    auto opener = write_script("outside-opener", "echo \"$1\" >> " + log.string() + "\n");
    m_platform.set_url_opener({ opener.string() });
    // Two workers may finish in either order, so lines are compared without order; a multiset
    // still shows an address opened twice.
    auto opened = [&log] {
        std::ifstream file(log);
        std::multiset<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.insert(line);
        return lines;
    };

    for (auto const* url : { "file:///etc/passwd", "javascript:alert(1)", "quorvel://localhost/index.html",
             "https://quorvel.test/terms", "mailto:support@quorvel.test" })
        m_services.open_outside(url);
    // open_outside() gives no reply to wait for, so the log itself is polled until both accepted
    // addresses appear.
    ASSERT_TRUE(m_platform.drain_until([&] { return opened().size() >= 2; }));
    // Anything refused would have been opened by now as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opened(), (std::multiset<std::string>{ "https://quorvel.test/terms", "mailto:support@quorvel.test" }));
}

TEST_F(HostServicesTest, WindowOperationsAndMessageBox)
{
    m_platform.clear_calls();
    EXPECT_TRUE(invoke("setFocus", { { "label", "main" } }).ok);
    EXPECT_TRUE(invoke("show", { { "label", "main" } }).ok);
    // No window has this label. The exact list of calls below also shows that the failed request
    // touched nothing.
    EXPECT_FALSE(invoke("show", { { "label", "settings" } }).ok);
    auto shown = invoke("showMessage", { { "message", "Check your inbox" } });
    EXPECT_TRUE(shown.ok);
    EXPECT_THAT(
        m_platform.calls(), testing::ElementsAre("main: set_focus", "main: show", "message Quorvel: Check your inbox"));
}

TEST_F(HostServicesTest, ListenValidatesEventNames)
{
    // One request sends a null `windowLabel` and the other leaves it out; both are accepted, and
    // each listener gets an id of its own.
    auto first = invoke("listen", { { "event", "oauth://url" }, { "windowLabel", nullptr }, { "handler", 5 } });
    auto second = invoke("listen", { { "event", "store://change" }, { "handler", 6 } });
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.value, second.value);
    // A scheme with `://` is fine in a name, but a space, a dot or an accented letter is not.
    for (auto const* name : { "oauth url", "", "a.b", "é" })
        EXPECT_FALSE(invoke("listen", { { "event", name }, { "handler", 5 } }).ok) << name;
}

TEST_F(HostServicesTest, ServiceOperationsReachTheirHandlersWithTypedArguments)
{
    std::vector<std::string> seen;
    auto& handlers = m_services.handlers();
    // The bridge registers nothing for `store`, so these become the first and only handlers find()
    // can return.
    handlers.add(
        "store|get", [&](Caller const& caller, std::string const& path, std::string const& key) -> Result<Json> {
            // The strings arrive in the table's order, not the order of the JSON object; the label
            // is the one call() hands to handle().
            seen.push_back("get " + path + " " + key + " " + caller.window_label);
            return Json(42);
        });
    handlers.add("store|set",
        [&](Caller const&, std::string const& path, std::string const& key, Json const& value) -> Result<void> {
            seen.push_back("set " + path + " " + key + " " + value.dump());
            return {};
        });
    handlers.add("store|save", [&](Caller const&, std::string const& path) -> Result<void> {
        seen.push_back("save " + path);
        return Error::from("disk full");
    });
    EXPECT_EQ(invoke("store|get", { { "path", "main.data" }, { "key", "k" } }).value, 42);
    // The null nested in `value` must reach the handler untouched, unlike a null for a nullable
    // argument, which reads as absent.
    auto set = invoke("store|set", { { "path", "main.data" }, { "key", "k" }, { "value", { { "a", nullptr } } } });
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.value, nullptr);
    auto failed = invoke("store|save", { { "path", "main.data" } });
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "disk full");
    EXPECT_THAT(seen, testing::ElementsAre("get main.data k main", R"(set main.data k {"a":null})", "save main.data"));

    // Registered here: no "oauth" service.
    EXPECT_EQ(invoke("oauth|start").value, "the oauth service is not running");
}

TEST_F(HostServicesTest, AHandlerOfOtherKindsIsNeverCalled)
{
    bool called = false;
    // The table gives `key` as a string and this handler takes a number. Registering is not
    // refused; the difference is caught when a request comes.
    m_services.handlers().add("store|has", [&](Caller const&, std::string const&, double) -> Result<bool> {
        called = true;
        return true;
    });
    auto answer = invoke("store|has", { { "path", "main.data" }, { "key", "k" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "the handler of `store|has` does not match operations.json");
    EXPECT_FALSE(called);
}

TEST_F(HostServicesTest, EventsRunThePageDispatcherOnlyWhereThePageListens)
{
    // Nothing listens yet: the page would drop these, so they are not sent.
    ASSERT_TRUE(m_services.emit("store://change", std::nullopt, Json{ { "path", "p" } }).is_ok());
    EXPECT_TRUE(m_window->evaluated_scripts().empty());

    ASSERT_TRUE(invoke("listen", { { "event", "oauth://url" }, { "windowLabel", nullptr }, { "handler", 5 } }).ok);
    ASSERT_TRUE(invoke("listen", { { "event", "store://change" }, { "handler", 6 } }).ok);
    ASSERT_TRUE(m_services.emit("oauth://url", std::string("main"), Json("http://localhost:1/#a=b")).is_ok());
    ASSERT_TRUE(m_services.emit("store://change", std::nullopt, Json{ { "path", "p" } }).is_ok());
    // Nobody listens for this one, so it succeeds without a script; that leaves two scripts from
    // three valid events.
    ASSERT_TRUE(m_services.emit("oauth://invalid-url", std::nullopt, Json("x")).is_ok());
    // A malformed name is an error even where nobody listens.
    EXPECT_TRUE(m_services.emit("bad name", std::nullopt, nullptr).is_error());
    auto scripts = m_window->evaluated_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_THAT(scripts[0], HasSubstr(R"(dispatchEvent("oauth://url", "main", "http://localhost:1/#a=b"))"));
    EXPECT_THAT(scripts[1], HasSubstr(R"(dispatchEvent("store://change", null, {"path":"p"}))"));
}

TEST_F(HostServicesTest, StartupScriptCarriesKeyAndLabels)
{
    auto script = m_services.startup_script("main");
    // The runtime's wrapper is called with them, once, at the end.
    EXPECT_THAT(script, StartsWith("(function (__quorvelStartup) {"));
    EXPECT_THAT(script,
        EndsWith(R"(})({"pageKey":"page-key","windowLabels":["main"],"windowLabel":"main"});)"
                 "\n"));
}

// The table compiled into the host is operations.json, row for row.
TEST(OperationTable, TheGeneratedTableIsTheSharedOne)
{
    std::ifstream file(std::filesystem::path(QUORVEL_SOURCE_DIR) / "host/bridge/operations.json");
    auto table = Json::parse(file);
    // Both sides are reduced to the same four fields, so a further field in operations.json does
    // not matter, while a missing or extra operation does.
    Json ours = Json::object();
    for (auto const& operation : HostServices::operations()) {
        Json args = Json::object();
        for (auto const& argument : operation.args)
            args[std::string(argument.name)] = kind_name(argument.kind);
        ours[std::string(operation.name)] = Json{ { "module", operation.module },
            { "thread", thread_name(operation.thread) }, { "args", args }, { "result", kind_name(operation.result) } };
    }
    Json theirs = Json::object();
    for (auto const& [name, operation] : table["operations"].items())
        theirs[name] = Json{ { "module", operation["module"] }, { "thread", operation["thread"] },
            { "args", operation["args"] }, { "result", operation["result"] } };
    EXPECT_EQ(ours, theirs);
}

// A small table and handlers that go wrong in every way the check knows.
TEST(OperationTable, DisagreementsBetweenTableAndHandlersAreEachNamed)
{
    static constexpr std::array ping_args{ Argument{ "text", ArgumentKind::String } };
    static constexpr std::array listen_args{ Argument{ "event", ArgumentKind::String },
        Argument{ "handler", ArgumentKind::Callback } };
    std::array const table{
        OperationSpec{ "ping", "test", Thread::Main, ping_args, ResultKind::Boolean },
        OperationSpec{ "pong", "test", Thread::Worker, {}, ResultKind::Null },
        OperationSpec{ "listen", "test", Thread::Main, listen_args, ResultKind::Number },
        OperationSpec{ "gone", "test", Thread::Main, {}, ResultKind::Null },
    };

    Handlers right;
    right.add("ping", [](Caller const&, std::string const&) -> Result<bool> { return true; });
    right.add("pong", [](Caller const&) -> Result<void> { return {}; });
    // Any integral result except bool counts as a number, so std::uint32_t satisfies the table.
    right.add("listen", [](Caller const&, std::string const&, CallbackId) -> Result<std::uint32_t> { return 1U; });
    right.add("gone", [](Caller const&) -> Result<void> { return {}; });
    EXPECT_THAT(disagreements(table, right), testing::IsEmpty());

    Handlers wrong;
    // `ping` differs in its argument and `pong` in its result. `listen` is registered twice with
    // the right kinds, so only the count is reported, `gone` is left out, and `extra` is in no
    // row.
    wrong.add("ping", [](Caller const&, double) -> Result<bool> { return true; });
    wrong.add("pong", [](Caller const&) -> Result<bool> { return true; });
    wrong.add("listen", [](Caller const&, std::string const&, CallbackId) -> Result<std::uint32_t> { return 1U; });
    wrong.add("listen", [](Caller const&, std::string const&, CallbackId) -> Result<std::uint32_t> { return 2U; });
    wrong.add("extra", [](Caller const&) -> Result<void> { return {}; });
    // Reports follow the table's rows first; the handler without a row comes last.
    EXPECT_THAT(disagreements(table, wrong),
        testing::ElementsAre("`ping` takes (string) but its handler takes (number)",
            "`pong` answers null but its handler answers boolean", "`listen` has 2 handlers", "`gone` has no handler",
            "`extra` has a handler but is not in operations.json"));
}

// The bridge alone: every operation outside the app's own services has its one handler, of the
// kinds the table says; the app's check covers the rest (HostApp refuses to start otherwise).
TEST_F(HostServicesTest, TheBridgesOwnServicesAgreeWithTheTable)
{
    // Collected in the table's order, which disagreements() also follows, so the lists can be
    // compared directly.
    std::vector<std::string> expected;
    for (auto const& operation : HostServices::operations()) {
        if (operation.module == "store" || operation.module == "oauth" || operation.module == "autostart"
            || operation.module == "writingModel")
            expected.push_back("`" + std::string(operation.name) + "` has no handler");
    }
    // Equality works both ways: a missing handler of the bridge's own or one too many would add a
    // line.
    EXPECT_EQ(disagreements(HostServices::operations(), m_services.handlers()), expected);
    // Failing is right here, because the app's services are not registered in this fixture.
    EXPECT_TRUE(m_services.check_handlers().is_error());
}

} // namespace
} // namespace quorvel::bridge
