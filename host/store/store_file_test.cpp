/*
 * Exercises the store against real files: the tests run operations such as Set, Save and Get
 * through the fixture, then compare the text on disk, the names left in the folder, the logged
 * lines or the error. Memory and file are separate states: Set changes the first, Save writes it
 * out, and restart() opens the store anew so that the next read starts from the file. The
 * durability tests make a save fail or die partway, mainly by lowering the process's file size
 * limit, and the last group checks which store paths are refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "testing/store/store_test_fixture.h"

namespace quorvel::store {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;
using testing_support::names_in;
using testing_support::Operation;
using testing_support::path_only;
using testing_support::read_text;
using testing_support::StoreTest;
using testing_support::with_key;
using testing_support::with_value;
using testing_support::write_text;

// A full warning is this start, the cause, then the end; tests that know the exact cause join all
// three.
std::string const load_warning_start = "Failed to load store main.data from disk: ";
std::string const load_warning_end = ". Falling back to default values.";

unsigned permission_bits(std::filesystem::path const& path)
{
    // Zeroed so that a failed stat() yields 0 bits besides the recorded failure. The `struct` is
    // needed because a function has the same name.
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777U;
}

// Sets the umask for one test; it is process-wide.
class UmaskScope {
public:
    // umask() cannot read the mask without setting it, so the call that installs the new one also
    // delivers the one to restore.
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    UmaskScope(UmaskScope const&) = delete;
    UmaskScope& operator=(UmaskScope const&) = delete;
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Lowers or raises only the soft limit. The hard limit is written back as read, because a process
// without privileges could not raise it again and the limit could then not be lifted.
bool limit_file_size(rlim_t bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

using StoreFiles = StoreTest;

TEST_F(StoreFiles, FirstRunStartsEmptyAndFirstSaveCreatesTheFolder)
{
    EXPECT_EQ(ok(Operation::Get, with_key("anything")), Json());
    // The first Get tries to load the file, so a missing one is reported here, and reading alone
    // must not create the folder.
    EXPECT_THAT(logged(), ElementsAre(load_warning_start + "No such file or directory" + load_warning_end));
    EXPECT_FALSE(std::filesystem::exists(data_directory));

    ok(Operation::Set, with_value("a", 1));
    ok(Operation::Save, path_only());
    EXPECT_EQ(read_text(file()), R"({"a":1})");
    // {"a":1} is exactly 7 bytes, so a final line end or any added space would show.
    EXPECT_EQ(std::filesystem::file_size(file()), 7U);
}

TEST_F(StoreFiles, FileFormIsCompactUnescapedAndKeepsNumbersAndMemberOrder)
{
    struct Case {
        Json value;
        std::string file;
    };
    // Numbers keep their kind: 1.0 does not become 1, and 1e2 is a floating-point value written as
    // 100.0. 18446744073709551615 is the largest unsigned 64-bit integer and would lose digits as
    // a double.
    std::vector<Case> const cases = {
        { "Grüße 💼 — “quoted”", R"({"k":"Grüße 💼 — “quoted”"})" },
        { Json::parse(R"({"zeta":1,"alpha":2.5,"mid":{"y":-3,"x":1.0},"list":[10,0.1,1e2,18446744073709551615]})"),
            R"({"k":{"zeta":1,"alpha":2.5,"mid":{"y":-3,"x":1.0},"list":[10,0.1,100.0,18446744073709551615]}})" },
        { Json::parse(R"({"line":"a\nb\t\"c\"\\"})"), R"({"k":{"line":"a\nb\t\"c\"\\"}})" },
    };
    for (auto const& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        restart();
        ok(Operation::Set, with_value("k", value));
        ok(Operation::Save, path_only());
        EXPECT_EQ(read_text(file()), expected);

        restart();
        // Comparing the dumped texts rather than the values also checks member order and the form
        // of numbers after the round trip.
        EXPECT_EQ(ok(Operation::Get, with_key("k")).dump(), value.dump());
    }
}

TEST_F(StoreFiles, ChangesReachTheFileOnlyThroughSave)
{
    ok(Operation::Set, with_value("a", 1));
    ok(Operation::Save, path_only());
    ok(Operation::Set, with_value("a", 2));
    ok(Operation::Set, with_value("b", 3));
    EXPECT_EQ(ok(Operation::Get, with_key("a")), 2);

    // Memory held a=2 and b=3, but the last save was made at a=1, so that is all a new start may
    // see.
    restart();
    EXPECT_EQ(ok(Operation::Get, with_key("a")), 1);
    EXPECT_EQ(ok(Operation::Has, with_key("b")), false);
}

TEST_F(StoreFiles, BadFileStartsEmptyWithWarningAndSaveOverwritesIt)
{
    // Valid JSON that is no object, broken or cut-off text, an empty file, and an object whose
    // string holds a byte that is not UTF-8 all count as bad.
    for (std::string_view content : { "[]", "not json", "", R"({"a":1)", R"("text")", "{\"a\":\"\xff\"}" }) {
        SCOPED_TRACE(content);
        write_text(file(), content);
        restart();

        EXPECT_EQ(ok(Operation::Length, path_only()), 0);
        auto const lines = logged();
        ASSERT_THAT(lines, SizeIs(1));
        auto const start = load_warning_start + "Failed to deserialize store. ";
        EXPECT_THAT(lines[0], StartsWith(start));
        EXPECT_THAT(lines[0], EndsWith(load_warning_end));
        // Matching start and end alone would also accept a line with nothing between them; the
        // longer size proves that a cause is given.
        EXPECT_GT(lines[0].size(), start.size() + load_warning_end.size()) << "the cause is missing";

        ok(Operation::Set, with_value("b", 2));
        ok(Operation::Save, path_only());
        EXPECT_EQ(read_text(file()), R"({"b":2})");
    }
}

TEST_F(StoreFiles, ExplicitLoadOfBadOrMissingFileFailsAndKeepsEntries)
{
    struct Case {
        // nullopt means that no file exists for this round.
        std::optional<std::string> content;
        std::string error_start;
    };
    std::vector<Case> const cases = {
        { "[]", "Failed to deserialize store. " },
        { "{\"a\":", "Failed to deserialize store. " },
        { std::nullopt, "No such file or directory" },
    };
    ok(Operation::Set, with_value("a", 1));
    for (auto const& [content, error_start] : cases) {
        SCOPED_TRACE(content.value_or("<no file>"));
        std::filesystem::remove(file());
        if (content)
            write_text(file(), *content);

        // Unlike the load on first use, which only warns, an explicit Load returns the error to
        // its caller and must not clear or partly change the entries.
        EXPECT_THAT(failure(Operation::Load, path_only()), StartsWith(error_start));
        EXPECT_EQ(ok(Operation::Get, with_key("a")), 1);
        EXPECT_EQ(ok(Operation::Length, path_only()), 1);
    }
}

TEST_F(StoreFiles, LoadMergesTheFileIntoMemory)
{
    write_text(file(), R"({"a":1,"b":2})");
    // This first Get loads the file, so a=1 and b=2 are in memory before the changes below.
    EXPECT_EQ(ok(Operation::Get, with_key("b")), 2);
    ok(Operation::Set, with_value("a", 10));
    ok(Operation::Set, with_value("c", 3));

    write_text(file(), R"({"a":5,"d":{"y":1,"x":2}})");
    EXPECT_EQ(ok(Operation::Load, path_only()), Json());

    // The file wins for keys it holds (a goes from 10 to 5) and adds new ones (d). Keys it lacks
    // stay, whether loaded earlier (b) or never saved (c), which makes 4.
    EXPECT_EQ(ok(Operation::Get, with_key("a")), 5);
    EXPECT_EQ(ok(Operation::Get, with_key("b")), 2);
    EXPECT_EQ(ok(Operation::Get, with_key("c")), 3);
    EXPECT_EQ(ok(Operation::Get, with_key("d")).dump(), R"({"y":1,"x":2})");
    EXPECT_EQ(ok(Operation::Length, path_only()), 4);
}

TEST_F(StoreFiles, UnserializableTextFailsSaveAndKeepsTheOldFile)
{
    ok(Operation::Set, with_value("a", 1));
    ok(Operation::Save, path_only());
    // These bytes are not UTF-8. Set accepts them; the error comes only when Save turns the
    // entries into text.
    ok(Operation::Set, with_value("b", "\xff\xfe"));

    EXPECT_THAT(failure(Operation::Save, path_only()), StartsWith("Failed to serialize store. "));
    EXPECT_EQ(read_text(file()), R"({"a":1})");
    EXPECT_THAT(names_in(data_directory), ElementsAre("main.data"));
}

using StoreDurability = StoreTest;

TEST_F(StoreDurability, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    ok(Operation::Set, with_value("a", "old"));
    ok(Operation::Save, path_only());
    // The old file is 11 bytes and the new one would be 208, so a limit of 16 stops the write
    // partway.
    ok(Operation::Set, with_value("a", std::string(200, 'n')));

    // Beyond the limit write() fails with EFBIG, as on a full disk.
    auto const previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_TRUE(limit_file_size(16));
    // The result is only stored here and checked once the limit is lifted, since the limit applies
    // to every file this process writes.
    auto const saved = store->run(Operation::Save, path_only());
    ASSERT_TRUE(limit_file_size(RLIM_INFINITY));
    (void)std::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error().message, "File too large");
    EXPECT_EQ(read_text(file()), R"({"a":"old"})");
    EXPECT_THAT(names_in(data_directory), ElementsAre("main.data"));
}

TEST_F(StoreDurability, FailedRenameLeavesNoTemporary)
{
    // A folder under the target's name lets the temporary be written but makes the rename fail, as
    // a file cannot replace a folder.
    std::filesystem::create_directories(file("taken.data") / "inside");
    ok(Operation::Set, with_value("a", 1, "taken.data"));

    EXPECT_EQ(failure(Operation::Save, path_only("taken.data")), "Is a directory");
    EXPECT_THAT(names_in(data_directory), ElementsAre("taken.data"));
}

using StoreDurabilityDeathTest = StoreTest;

TEST_F(StoreDurabilityDeathTest, CrashWhileWritingLeavesTheOldFile)
{
    // The child must be a fork of this very test, saving into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    ok(Operation::Set, with_value("a", "old"));
    ok(Operation::Save, path_only());
    auto const fresh = std::string(200, 'n');
    ok(Operation::Set, with_value("a", fresh));

    // The kernel kills the child with SIGXFSZ once the file it writes passes 16 bytes: a crash in
    // the middle of a save.
    auto const save_until_killed = [this] {
        // Both limits are set in the forked child and end with it, so the parent has nothing to
        // restore. The zero core size keeps the kill from leaving a core file.
        rlimit const no_core{ 0, 0 };
        ::setrlimit(RLIMIT_CORE, &no_core);
        limit_file_size(16);
        (void)store->run(Operation::Save, path_only());
    };
    EXPECT_EXIT(save_until_killed(), testing::KilledBySignal(SIGXFSZ), "");

    EXPECT_EQ(read_text(file()), R"({"a":"old"})");
    auto const names = names_in(data_directory);
    ASSERT_THAT(names, SizeIs(2));
    auto const partial
        = *std::find_if(names.begin(), names.end(), [](auto const& name) { return name != "main.data"; });
    // The kernel first cuts the write short at the limit and sends the signal on the next one, so
    // exactly 16 bytes remain.
    EXPECT_EQ(std::filesystem::file_size(data_directory / partial), 16U);

    // Opening the store again clears what the killed save left.
    restart();
    // The death test has already waited for the child, so its process id no longer runs and its
    // temporary counts as stale.
    EXPECT_EQ(ok(Operation::Get, with_key("a")), "old");
    EXPECT_THAT(names_in(data_directory), ElementsAre("main.data"));
    ok(Operation::Set, with_value("a", fresh));
    ok(Operation::Save, path_only());
    EXPECT_EQ(read_text(file()), R"({"a":")" + fresh + R"("})");
}

TEST_F(StoreDurability, OpeningKeepsTemporariesOfRunningProcessesAndOtherFiles)
{
    ok(Operation::Set, with_value("a", "kept"));
    ok(Operation::Save, path_only());
    // Our own process still runs (a save under way), as does process 1; the other names are not
    // temporaries of ours.
    std::vector<std::string> const kept = { ".main.data.tmp-" + std::to_string(::getpid()) + "-7", ".main.data.tmp-1-0",
        ".main.data.tmp-x-1", ".main.data.tmp-12", ".other.data.tmp-999999-1", "main.data.tmp-999999-1" };
    // The last four names each miss the pattern in one way: a process id that is no number, no
    // second number, another store's name, no leading dot.
    for (auto const& name : kept)
        write_text(data_directory / name, "{}");
    restart();
    EXPECT_EQ(ok(Operation::Get, with_key("a")), "kept");
    auto expected = std::set<std::string>(kept.begin(), kept.end());
    expected.insert("main.data");
    EXPECT_EQ(names_in(data_directory), expected);
}

TEST_F(StoreDurability, NewFilesFollowTheUmaskAndExistingFilesKeepTheirBits)
{
    struct Case {
        mode_t umask;
        unsigned file_bits;
        unsigned folder_bits;
    };
    for (auto const [mask, file_bits, folder_bits] : { Case{ 022, 0644, 0755 }, Case{ 077, 0600, 0700 } }) {
        // The trace prints the mask in decimal: 022 shows as 18 and 077 as 63.
        SCOPED_TRACE(mask);
        UmaskScope const scope(mask);
        // Starts without files or folders, so that every level is created under this round's mask:
        // 0666 less 022 gives 0644, and 0777 less 022 gives 0755.
        std::filesystem::remove_all(data_directory);
        restart();
        ok(Operation::Set, with_value("a", 1, "nested/deeper/main.data"));
        ok(Operation::Save, path_only("nested/deeper/main.data"));

        EXPECT_EQ(permission_bits(file("nested/deeper/main.data")), file_bits);
        EXPECT_EQ(permission_bits(file("nested/deeper")), folder_bits);
        EXPECT_EQ(permission_bits(file("nested")), folder_bits);
        EXPECT_EQ(permission_bits(data_directory), folder_bits);
    }

    // Under this mask a newly created file would get 0600, so 0654 can only survive if the save
    // carries the old file's bits over.
    UmaskScope const scope(077);
    std::filesystem::permissions(file("nested/deeper/main.data"), std::filesystem::perms(0654));
    ok(Operation::Save, path_only("nested/deeper/main.data"));
    EXPECT_EQ(permission_bits(file("nested/deeper/main.data")), 0654U);
}

using StorePaths = StoreTest;

TEST_F(StorePaths, PathsOutsideTheDataDirectoryAreRefusedAndTouchNothing)
{
    std::filesystem::create_directories(data_directory);
    std::filesystem::create_directories(root / "outside");
    std::filesystem::create_directory_symlink(root / "outside", data_directory / "link");

    // Some of these would end up inside the data directory and are refused all the same: "a/../b"
    // for its "..", and inside.data for being absolute. The explicit length 3 keeps the NUL byte
    // and what follows it in the string.
    std::vector<std::string> const paths = {
        "../x",
        "a/../../x",
        "a/../b",
        "",
        ".",
        "a/",
        std::string("x\0y", 3),
        (root / "absolute.data").string(),
        (data_directory / "inside.data").string(),
        "link/x.data",
    };
    for (auto const& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_THAT(failure(Operation::Set, with_value("a", 1, path)), StartsWith("invalid store path"));
        EXPECT_THAT(failure(Operation::Save, path_only(path)), StartsWith("invalid store path"));
    }
    EXPECT_THAT(failure(Operation::Get, with_key("a", "/etc/x")), StartsWith("invalid store path \"/etc/x\""));

    EXPECT_THAT(names_in(root), ElementsAre("data", "outside"));
    EXPECT_THAT(names_in(data_directory), ElementsAre("link"));
    EXPECT_THAT(names_in(root / "outside"), IsEmpty());
    // Not even the warning of a failed load appears: a refused path gets no store opened for it,
    // and no change is announced.
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_THAT(events.take(), IsEmpty());
}

} // namespace
} // namespace quorvel::store
