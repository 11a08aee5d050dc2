/*
 * Checks when the update check starts and which builds and folders may have one. HostApp runs on a
 * headless platform for the timing, while real files and links in temporary folders stand for
 * installations. One test runs the build's actual install step, so that the folder it lays out and
 * the folder update_check_config accepts cannot drift apart. The checks look at the configuration
 * only: no update is fetched.
 */
#include "app/update_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/host_app.h"
#include "config/build_settings.h"
#include "platform/headless/headless_platform.h"
#include "testing/temp_folder.h"
#include "update/install_marker.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::TempFolder;

// Binary mode keeps the bytes as they are, and a file that cannot be opened reads as an empty
// string.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The callback copies the call record at the moment it runs. That copy already holds
// `create_tray`, which proves that the tray came first.
TEST(UpdateStart, RunsOnceAfterTheFirstLoadAndTheTray)
{
    platform::HeadlessPlatform platform;
    std::vector<std::string> calls_at_start;
    int starts = 0;
    auto app = HostApp::create(platform, config::generated_context(), [&](HostApp& started) {
        ++starts;
        EXPECT_EQ(&started.platform(), &platform);
        calls_at_start = platform.calls();
    });
    ASSERT_TRUE(app.is_ok()) << app.error().message;
    // Creation alone must not start the check; it waits for the page.
    EXPECT_EQ(starts, 0);

    platform.window("main")->end_first_load();
    // A page can load again later in the same process, and the second end of a load must not start
    // a second check.
    platform.window("main")->end_first_load();
    EXPECT_EQ(starts, 1);
    EXPECT_THAT(calls_at_start,
        ElementsAre("create_window main quorvel://localhost/index.html", "activation_policy accessory", "create_tray"));
}

// Makes the missing parent folders first, since opening a stream does not create them.
void write_file(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(UpdateStart, NoCheckWhenTheBuildCannotUpdateItself)
{
    TempFolder const temp;
    // An installed folder of its own, reached through the link in bin/, and the program put
    // straight into a prefix that other programs share.
    auto const installed = temp.path() / "prefix" / "lib" / "quorvel";
    write_file(installed / "quorvel", "program");
    // This marker is what sets the installed folder apart from the shared one below, which has a
    // program but no marker.
    write_file(installed / ".quorvel-install", "quorvel\n");
    fs::create_directories(temp.path() / "prefix" / "bin");
    // A relative target is resolved from the link's own folder: prefix/bin and
    // ../lib/quorvel/quorvel give prefix/lib/quorvel/quorvel.
    fs::create_symlink("../lib/quorvel/quorvel", temp.path() / "prefix" / "bin" / "quorvel");
    auto const shared = temp.path() / "shared";
    write_file(shared / "quorvel", "program");
    write_file(shared / "share" / "notes.txt", "the user's");

    // One build and start, whether it gets a check, and the exact log lines; an empty list means
    // that nothing may be logged.
    struct Case {
        char const* name;
        std::vector<std::string> endpoints;
        std::string public_key;
        fs::path executable;
        bool expect_check;
        std::vector<std::string> log;
    };
    std::vector<std::string> const endpoint{ "https://releases.quorvel.test/releases.json" };
    auto const link = temp.path() / "prefix" / "bin" / "quorvel";
    std::string const no_endpoint = "update check: off, this build has no update endpoint: it is updated by whoever "
                                    "installed it, such as the package manager";
    // The row without endpoint, key and marker fails all three tests and still expects only the
    // endpoint's line, which pins their order.
    Case const cases[] = {
        { "everything set", endpoint, "UldRa2V5", installed / "quorvel", true, {} },
        { "started through the link", endpoint, "UldRa2V5", link, true, {} },
        { "no endpoint: a package manager's build", {}, "UldRa2V5", installed / "quorvel", false, { no_endpoint } },
        { "no endpoint, no key and no marker: still one line", {}, "", shared / "quorvel", false, { no_endpoint } },
        { "no public key: nothing could be verified", endpoint, "", installed / "quorvel", false,
            { "update check: off, this build has no public key to verify releases with" } },
        { "a folder the updater did not install", endpoint, "UldRa2V5", shared / "quorvel", false,
            { "update check: off, " + shared.string()
                + " is not a folder the updater installed: it has no .quorvel-install" } },
    };
    platform::HeadlessPlatform platform;
    for (auto const& c : cases) {
        // An argument with a space must stay one item and not be split on the way to the restart.
        ProcessStart const process{ c.executable, { "--flag", "two words" } };
        auto context = config::generated_context();
        // The limit is set to 1234 only so that it can be recognised in the configuration below.
        context.updater = { c.endpoints, c.public_key, 1234 };
        std::vector<std::string> log;
        // Each line is copied into a string, because a string_view does not keep its text alive.
        auto config
            = update_check_config(context, platform, process, [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(log, c.log) << c.name;
        // Ends the test on a mismatch, so the lines below never read an empty configuration.
        ASSERT_EQ(config.has_value(), c.expect_check) << c.name;
        if (!config)
            continue;
        EXPECT_EQ(config->endpoints, c.endpoints);
        EXPECT_EQ(config->public_key, c.public_key);
        EXPECT_EQ(config->current_version, context.package.version);
        // The same real path is expected for the direct start and for the one through the link, so
        // an update works on the installed folder and not on bin/.
        EXPECT_EQ(config->executable, installed / "quorvel");
        EXPECT_EQ(config->arguments, process.arguments);
        EXPECT_EQ(config->bundle, installed);
        EXPECT_EQ(config->max_download_bytes, 1234u);
        EXPECT_TRUE(config->fetch && config->ask && config->restart && config->log);
    }
    EXPECT_EQ(read_text(shared / "share" / "notes.txt"), "the user's");
}

// Holds the generated context to the build setting, and rules out a limit of zero.
TEST(UpdateStart, TheBuildsDownloadLimitIsTheSettingsOne)
{
    EXPECT_EQ(config::generated_context().updater.max_download_bytes, config::build::update_max_bytes);
    EXPECT_GT(config::build::update_max_bytes, 0u);
}

// The install rule lays the programs out in a folder of their own, which the updater accepts as
// its own, with a link to the program in bin/.
TEST(UpdateStart, TheInstalledFolderIsOneTheUpdaterOwns)
{
    TempFolder const temp;
    auto const prefix = temp.path() / "prefix";
    write_file(prefix / "share" / "notes.txt", "the user's");
    // The quotes keep a path with spaces in one piece for the shell. Only the normal output is
    // dropped, so an install error still appears.
    auto const command
        = "cmake --install '" + std::string(QUORVEL_BINARY_DIR) + "' --prefix '" + prefix.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto const folder = prefix / "lib" / "quorvel";
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted; the dot puts the
    // marker first.
    std::sort(names.begin(), names.end());
    // The whole folder is compared: a program added to the install rule has to be added here and
    // to the marker's expected text below.
    EXPECT_THAT(names, ElementsAre(".quorvel-install", "quorvel", "quorvel-osascript", "quorvel-server"));
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "quorvel"), "../lib/quorvel/quorvel");
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "quorvel-server"), "../lib/quorvel/quorvel-server");
    // The marker lists the three programs, one on each line, and not itself.
    EXPECT_EQ(read_text(folder / ".quorvel-install"), "quorvel\nquorvel-osascript\nquorvel-server\n");

    auto const owned = update::owned_files(folder);
    ASSERT_TRUE(owned.is_ok()) << owned.error().message;
    platform::HeadlessPlatform platform;
    auto context = config::generated_context();
    context.updater = { { "https://releases.quorvel.test/releases.json" }, "UldRa2V5", 1 };
    // Starts from the link in bin/, as a user would, and passes no log sink, which
    // update_check_config must accept.
    auto const config = update_check_config(context, platform, { prefix / "bin" / "quorvel", {} }, nullptr);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->bundle, folder);
    // The user's file beside the installed folder must come through both the install and the
    // check's setup unchanged.
    EXPECT_EQ(read_text(prefix / "share" / "notes.txt"), "the user's");
}

TEST(UpdateStart, RunningExecutableIsTheRealPath)
{
    // The argument is a name that leads nowhere useful, so a right answer can only come from the
    // system's own link.
    auto const path = running_executable("ignored");
    EXPECT_TRUE(path.is_absolute());
    // Compares the files themselves rather than the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

} // namespace
} // namespace quorvel::app
