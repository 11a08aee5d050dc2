/*
 * Runs the installer on real folders inside a temporary directory and compares what is on disk
 * afterwards. Two tests cover paths: which folder an executable belongs to, and which program is
 * started next. The others build small gzip tars in memory, install them over a bundle and look at
 * the outcome through snapshots and folder listings. Where an install has to fail, the bundle must
 * equal the snapshot taken before it. Whether it succeeds or fails, the folder around the bundle
 * must hold nothing else, so remains of unpacking or swapping show up as failures.
 */
#include "update/installer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "testing/update/update_test_support.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

TEST(BundleFolder, IsTheExecutablesFolderOrTheAppAroundContentsMacOS)
{
    struct Case {
        char const* executable;
        char const* bundle;
    };
    // These paths need not exist, since the answer follows from their parts alone. `MacOS`
    // directly inside `Contents` climbs two more levels to the `.app`, while
    // `/opt/Contents/bin/quorvel` stops at the executable's own folder.
    Case const cases[] = {
        { "/opt/Quorvel/quorvel", "/opt/Quorvel" },
        { "/Applications/Quorvel.app/Contents/MacOS/Quorvel", "/Applications/Quorvel.app" },
        { "/opt/MacOS/quorvel", "/opt/MacOS" }, // MacOS without Contents is an ordinary folder
        { "/opt/Contents/bin/quorvel", "/opt/Contents/bin" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bundle_folder(c.executable), fs::path(c.bundle)) << c.executable;
}

TEST(RestartExecutable, FollowsCFBundleExecutableInsideContentsMacOS)
{
    testing::TempFolder const temp;
    auto const& root = temp.path();
    auto const macos = root / "Quorvel.app" / "Contents" / "MacOS";
    auto const running = macos / "Quorvel";
    struct Case {
        char const* name;
        std::optional<std::string> plist; // Contents/Info.plist, absent when nullopt
        fs::path expected;
    };
    // Neither `Quorvel` nor `Quorvel2` is created on disk, so the expected path depends on the
    // list alone. The first case also has a line break between key and string, which must not
    // matter. The value decides which program gets started, so one with folders in it, or `..`,
    // falls back to the running path instead of leading out of `macos`.
    Case const cases[] = {
        { "renamed", "<plist><dict><key>CFBundleExecutable</key>\n  <string>Quorvel2</string></dict></plist>",
            macos / "Quorvel2" },
        { "same", "<dict><key>CFBundleExecutable</key><string>Quorvel</string></dict>", running },
        { "no list", std::nullopt, running },
        { "no entry", "<dict><key>CFBundleName</key><string>Other</string></dict>", running },
        { "binary list", "bplist00\x01\x02", running },
        { "path outside", "<key>CFBundleExecutable</key><string>../../../bin/sh</string>", running },
        { "dot-dot", "<key>CFBundleExecutable</key><string>..</string>", running },
        { "empty", "<key>CFBundleExecutable</key><string></string>", running },
    };
    for (auto const& c : cases) {
        // Without this, the "no list" case would still find the Info.plist written by the case
        // before it.
        fs::remove_all(root / "Quorvel.app");
        fs::create_directories(macos);
        if (c.plist)
            testing::write_file(macos.parent_path() / "Info.plist", *c.plist);
        EXPECT_EQ(restart_executable(running), c.expected) << c.name;
    }
    // Outside a bundle the running path is kept, whatever lies beside it.
    testing::write_file(root / "Info.plist", "<key>CFBundleExecutable</key><string>x</string>");
    EXPECT_EQ(restart_executable(root / "quorvel"), root / "quorvel");
}

// Gives each test a bundle that may be replaced, because its marker lists both files in it. If
// installing over it fails, the reason therefore lies in the archive and not in the bundle.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `apps` and `share` are not created beforehand, so `write_file` has to make missing
        // parent folders.
        testing::write_file(m_bundle / "quorvel", "old program", 0755);
        testing::write_file(m_bundle / "share" / "old.txt", "old data");
        testing::write_file(m_bundle / ".quorvel-install", "quorvel\nshare/old.txt\n");
        // Taken after the last write, so that it describes the finished bundle.
        m_before = testing::snapshot(m_bundle);
    }

    // The old bundle is byte-for-byte as it was and nothing else is left beside it.
    void expect_new_version(fs::perms bundle_permissions);

    // Relies on m_before, so it fits tests that keep the bundle from SetUp; a test that builds its
    // own bundle has to take its own snapshot. The listing of m_apps catches a stray folder beside
    // the bundle, which a snapshot of the bundle cannot show.
    void expect_untouched()
    {
        EXPECT_EQ(testing::snapshot(m_bundle), m_before);
        EXPECT_EQ(testing::folder_names(m_apps), std::vector<std::string>{ "Quorvel" });
    }

    // The order of these members matters: each path is initialized from the member above it.
    // Keeping the bundle two levels below the temporary folder means that an entry climbing out by
    // `../..` still lands where a test can look for it.
    testing::TempFolder m_temp;
    fs::path m_apps = m_temp.path() / "apps";
    fs::path m_bundle = m_apps / "Quorvel";
    std::map<std::string, std::string> m_before;
};

TEST_F(InstallerTest, ReplacesTheBundleWithTheArchiveWithoutItsTopFolder)
{
    // Differs from the 0755 of the archive's top folder, so the check afterwards can tell that the
    // old bundle's permissions were kept.
    auto const bundle_permissions = static_cast<fs::perms>(0751);
    // The two link kinds name their targets differently. A hard link names another archive entry,
    // top folder included, so that folder must be dropped from the target too. A symlink's target
    // is plain text relative to the link and has to arrive unchanged.
    auto const archive = testing::make_tar_gz({
        { "Quorvel-1.0.1", "", Kind::Folder, 0755 },
        { "Quorvel-1.0.1/quorvel", "new program", Kind::File, 0755 },
        { "Quorvel-1.0.1/share/new.txt", "new data", Kind::File, 0600 },
        { "Quorvel-1.0.1/share/same.txt", "Quorvel-1.0.1/share/new.txt", Kind::Hardlink },
        { "Quorvel-1.0.1/current", "share/new.txt", Kind::Symlink },
        // The release's own marker is replaced by one that lists what was really unpacked.
        { "Quorvel-1.0.1/.quorvel-install", "../../home\n" },
    });
    for (auto const method : { SwapMethod::Exchange, SwapMethod::Renames }) {
        SCOPED_TRACE(method == SwapMethod::Exchange ? "exchange" : "renames");
        // The previous pass left the new version here, so each method starts again from an old
        // bundle. This one has no `quorvel`, so the program found later can only come from the
        // archive.
        fs::remove_all(m_bundle);
        testing::write_file(m_bundle / "share" / "old.txt", "old data");
        testing::write_file(m_bundle / ".quorvel-install", "share/old.txt\n");
        fs::permissions(m_bundle, bundle_permissions);
        auto const installed = install_archive(archive, m_bundle, method);
        ASSERT_TRUE(installed.is_ok()) << installed.error().message;
        expect_new_version(bundle_permissions);
    }
}

// Reads the result back from disk, so the same expectations hold for both swap methods.
void InstallerTest::expect_new_version(fs::perms bundle_permissions)
{
    EXPECT_EQ(testing::read_file(m_bundle / "quorvel"), "new program");
    EXPECT_EQ(fs::status(m_bundle).permissions() & fs::perms::all, bundle_permissions);
    EXPECT_EQ(fs::status(m_bundle / "quorvel").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(m_bundle / "share" / "new.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
    EXPECT_EQ(testing::read_file(m_bundle / "share" / "same.txt"), "new data");
    EXPECT_EQ(fs::read_symlink(m_bundle / "current"), "share/new.txt");
    // `share` exists in both versions. The old file in it must be gone, which would not be so if
    // the new files were merely copied over the old folder.
    EXPECT_FALSE(fs::exists(m_bundle / "share" / "old.txt"));
    // The marker is sorted, lists links as well as files, and leaves out folders and itself. The
    // `../../home` line from the archive's own marker must not survive, since the next update
    // trusts this list to decide what it may delete.
    EXPECT_EQ(testing::read_file(m_bundle / ".quorvel-install"), "current\nquorvel\nshare/new.txt\nshare/same.txt\n");
    EXPECT_EQ(testing::folder_names(m_apps), std::vector<std::string>{ "Quorvel" });
}

TEST_F(InstallerTest, ReplacesOnlyAFolderThatHoldsNothingButWhatItsMarkerLists)
{
    // Holds the program alone, so after a replacement `share` must have disappeared as well.
    auto const archive = testing::make_tar_gz({ { "Quorvel/quorvel", "new program", Kind::File, 0755 } });
    struct Case {
        char const* name;
        std::optional<std::string> marker; // none: no marker at all
        std::vector<std::string> added; // files besides quorvel and share/old.txt
        bool replaced;
    };
    // Listed paths that no longer exist do no harm, but one unlisted file blocks the update. In
    // the last two cases everything present is listed, so the odd path alone causes the refusal,
    // even though `../Quorvel/notes.txt` would lead back into the bundle.
    Case const cases[] = {
        { "marker lists everything", "quorvel\nshare/old.txt\n", {}, true },
        { "marker lists a folder and a file since removed", "quorvel\nshare\nshare/old.txt\nshare/gone.txt\n", {},
            true },
        // The program put straight into a prefix such as ~/.local, beside everything else there.
        { "no marker", std::nullopt, { "bin/other-tool", "share/applications/other.desktop" }, false },
        { "marker lists fewer files than present", "quorvel\n", {}, false },
        { "a file the user added", "quorvel\nshare/old.txt\n", { "notes.txt" }, false },
        { "a folder the user added", "quorvel\nshare/old.txt\n", { "Documents/letter.txt" }, false },
        { "marker with ..", "quorvel\nshare/old.txt\n../Quorvel/notes.txt\n", {}, false },
        { "marker with an absolute path", "quorvel\nshare/old.txt\n/etc/hosts\n", {}, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_bundle);
        testing::write_file(m_bundle / "quorvel", "old program", 0755);
        testing::write_file(m_bundle / "share" / "old.txt", "old data");
        // No marker file at all is a different case from a marker with few lines, hence the
        // optional.
        if (c.marker)
            testing::write_file(m_bundle / ".quorvel-install", *c.marker);
        for (auto const& file : c.added)
            testing::write_file(m_bundle / file, "the user's");
        auto const before = testing::snapshot(m_bundle);

        auto const installed = install_archive(archive, m_bundle);
        // The message is fetched only on failure, because a successful result has no error to
        // read.
        EXPECT_EQ(installed.is_ok(), c.replaced) << (installed.is_error() ? installed.error().message : "");
        if (c.replaced) {
            EXPECT_EQ(testing::folder_names(m_bundle), (std::vector<std::string>{ ".quorvel-install", "quorvel" }));
            EXPECT_EQ(testing::read_file(m_bundle / "quorvel"), "new program");
        } else {
            EXPECT_EQ(testing::snapshot(m_bundle), before);
        }
        // Applies to refusals too: they may not leave an unpacked copy behind.
        EXPECT_EQ(testing::folder_names(m_apps), std::vector<std::string>{ "Quorvel" });
    }
}

TEST_F(InstallerTest, AnArchiveThatCannotBeUnpackedLeavesTheOldBundleAlone)
{
    // Random bytes do not compress, so cutting the archive cuts into this file's data.
    std::mt19937 random(7);
    // The fixed seed gives the same bytes, and so the same archive, on every run.
    std::string big(200000, '\0');
    for (auto& byte : big)
        byte = static_cast<char>(random());
    auto broken_tail = testing::make_tar_gz({
        { "Quorvel/quorvel", "new program", Kind::File, 0755 },
        { "Quorvel/share/big.bin", big },
    });
    // About two thirds of some 200 KB remain, so the data ends inside `big.bin`, well after the
    // small program entry. The failure thus comes when part of the archive has already been read.
    broken_tail.resize(broken_tail.size() * 2 / 3);

    struct Case {
        char const* name;
        std::vector<std::uint8_t> archive;
    };
    // Most of the bad entries follow a good `quorvel`, so a refusal has to undo or precede work on
    // valid entries. The marker holds one path per line, so a name like `a\nb` would be recorded
    // as two files, `a` and `b`. An entry below `.quorvel-install` would need a folder where the
    // marker file belongs.
    Case const cases[] = {
        { "gzip breaks off halfway", broken_tail },
        { "not an archive", { 'n', 'o', 'p', 'e' } },
        { "entry climbs out with ..",
            testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "Quorvel/../../escaped.txt", "x" } }) },
        { "top folder is ..", testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "../escaped.txt", "x" } }) },
        { "absolute entry", testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "/tmp/escaped.txt", "x" } }) },
        { "write through a symlink",
            testing::make_tar_gz(
                { { "Quorvel/out", m_temp.path().string(), Kind::Symlink }, { "Quorvel/out/escaped.txt", "x" } }) },
        { "hard link out of the bundle",
            testing::make_tar_gz(
                { { "Quorvel/quorvel", "new" }, { "Quorvel/link", "Quorvel/../../escaped.txt", Kind::Hardlink } }) },
        { "entry inside the marker's name",
            testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "Quorvel/.quorvel-install/x", "x" } }) },
        { "line break in a name", testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "Quorvel/a\nb", "x" } }) },
    };
    // The bundle is not rebuilt between cases, since every one of them must leave it as SetUp made
    // it. If one case damages it, the following ones fail as well, so look at the first failure.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const installed = install_archive(c.archive, m_bundle);
        EXPECT_TRUE(installed.is_error());
        expect_untouched();
        // `Quorvel/../../escaped.txt` without its top folder, unpacked in a folder beside the
        // bundle, would end up here, as would the write through the symlink. The next check looks
        // one level higher.
        EXPECT_FALSE(fs::exists(m_temp.path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(m_apps.parent_path().parent_path() / "escaped.txt"));
    }
}

TEST_F(InstallerTest, AMissingBundleIsAnError)
{
    auto const archive = testing::make_tar_gz({ { "Quorvel/quorvel", "new" } });
    // `Elsewhere` was never created. The listing in expect_untouched also shows that the failed
    // call did not create it.
    EXPECT_TRUE(install_archive(archive, m_apps / "Elsewhere").is_error());
    expect_untouched();
}

} // namespace
} // namespace quorvel::update
