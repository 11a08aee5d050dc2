/*
 * Checks the life of a temporary folder, from its creation to its removal, once left empty and
 * once filled with nested content.
 */
#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace quorvel::testing_support {
namespace {

namespace fs = std::filesystem;

// Two folders with the same prefix live side by side, which shows that the names differ. The path
// is copied out of the inner scope, because its removal can only be checked after the destructors
// have run there.
TEST(TempFolder, EachIsNewAndGoesWithAllItHolds)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> fill;
    };
    std::vector<Case> const cases{
        { "empty", [](fs::path const&) {} },
        { "files and folders",
            [](fs::path const& root) {
                fs::create_directories(root / "a" / "b");
                std::ofstream(root / "a" / "b" / "file") << "text";
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path;
        {
            TempFolder const first("quorvel-temp-folder");
            TempFolder const second("quorvel-temp-folder");
            path = first.path();
            ASSERT_TRUE(fs::is_directory(path));
            EXPECT_TRUE(fs::is_empty(path));
            EXPECT_NE(path, second.path());
            EXPECT_EQ(path, fs::canonical(path));
            c.fill(path);
        }
        EXPECT_FALSE(fs::exists(path));
    }
}

} // namespace
} // namespace quorvel::testing_support
