#include "core/account_store.h"
#include "core/crypto.h"
#include "core/stand_in_server.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace quorvel::server {
namespace {

class NoRewrites : public RewriteEngine {
public:
    Result<RewriteResult> rewrite(RewriteRequest const&) override { return Error::from("not in this test"); }
};

// A second server on a taken port must fail to start rather than share the port: tests and
// `make run` would otherwise meet whichever of the two the kernel hands a connection to.
TEST(StandInServerBind, ATakenPortIsRefused)
{
    testing_support::TempFolder const folder("stand-in-bind");
    {
        auto store = open_sqlite_store(folder / "db.sqlite3", [] { return std::int64_t{ 0 }; });
        ASSERT_TRUE(store.is_ok()) << store.error().message;
        NoRewrites engine;
        auto quiet = [](std::string_view) {};
        StandInServer first({}, *store.value(), engine, quiet);
        auto port = first.bind("127.0.0.1", 0);
        ASSERT_TRUE(port.is_ok()) << port.error().message;

        StandInServer second({}, *store.value(), engine, quiet);
        auto again = second.bind("127.0.0.1", port.value());
        ASSERT_TRUE(again.is_error());
        EXPECT_NE(again.error().message.find("is another server running?"), std::string::npos);
    }
}

} // namespace
} // namespace quorvel::server
