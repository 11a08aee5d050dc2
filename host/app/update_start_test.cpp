#include "app/update_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/host_app.h"
#include "platform/headless/headless_platform.h"

namespace quorvel::app {
namespace {

using testing::ElementsAre;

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
    EXPECT_EQ(starts, 0);

    platform.window("main")->end_first_load();
    platform.window("main")->end_first_load();
    EXPECT_EQ(starts, 1);
    EXPECT_THAT(calls_at_start,
        ElementsAre("create_window main quorvel://localhost/index.html", "activation_policy accessory", "create_tray"));
}

TEST(UpdateStart, NoCheckWhenTheBuildCannotUpdateItself)
{
    struct Case {
        char const* name;
        std::vector<std::string> endpoints;
        std::string public_key;
        bool active;
        bool dialog;
        bool expect_check;
    };
    std::vector<std::string> const endpoint{ "https://releases.quorvel.test/releases.json" };
    Case const cases[] = {
        { "everything set", endpoint, "UldRa2V5", true, true, true },
        { "updater off", endpoint, "UldRa2V5", false, true, false },
        { "dialogs off: nobody could say yes", endpoint, "UldRa2V5", true, false, false },
        { "no endpoint", {}, "UldRa2V5", true, true, false },
        { "no public key: nothing could be verified", endpoint, "", true, true, false },
    };
    platform::HeadlessPlatform platform;
    ProcessStart const process{ "/opt/Quorvel/quorvel", { "--flag", "two words" } };
    for (auto const& c : cases) {
        auto context = config::generated_context();
        context.updater = { c.active, c.dialog, c.endpoints, c.public_key };
        std::vector<std::string> log;
        auto config
            = update_check_config(context, platform, process, [&](std::string_view line) { log.emplace_back(line); });
        ASSERT_EQ(config.has_value(), c.expect_check) << c.name;
        if (!config)
            continue;
        EXPECT_EQ(config->endpoints, c.endpoints);
        EXPECT_EQ(config->public_key, c.public_key);
        EXPECT_EQ(config->current_version, context.package.version);
        EXPECT_EQ(config->executable, process.executable);
        EXPECT_EQ(config->arguments, process.arguments);
        EXPECT_EQ(config->bundle, std::filesystem::path("/opt/Quorvel"));
        EXPECT_TRUE(config->fetch && config->ask && config->restart && config->log);
    }
}

TEST(UpdateStart, RunningExecutableIsTheRealPath)
{
    auto const path = running_executable("ignored");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

} // namespace
} // namespace quorvel::app
