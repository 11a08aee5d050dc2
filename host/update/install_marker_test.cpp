/*
 * Checks the install marker from its text to its use: parsing and writing the list, deciding
 * whether a folder holds only what its marker lists, and deleting just those files. The folder
 * tests build small trees in a temporary folder and look at the result on disk. They matter
 * because the updater deletes the old version by this list, so a path accepted or a file
 * overlooked by mistake could cost the user data.
 */
#include "update/install_marker.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/update/update_test_support.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;

TEST(InstallMarker, ListsPlainPathsInsideTheFolderOnly)
{
    struct Case {
        char const* name;
        // A std::string because one case holds a NUL byte. Its length of 14 is given explicitly; a
        // plain C string would end after "quorvel" and look valid.
        std::string text;
        std::vector<fs::path> listed; // empty with `valid` false
        bool valid;
    };
    Case const cases[] = {
        { "files and folders", "quorvel\nquorvel-osascript\nshare\nshare/icon.png\n",
            { "quorvel", "quorvel-osascript", "share", "share/icon.png" }, true },
        { "empty lines and no final line end", "\nquorvel\n\nshare/icon.png", { "quorvel", "share/icon.png" }, true },
        { "empty", "", {}, true },
        { "absolute", "quorvel\n/etc/passwd\n", {}, false },
        { "climbs out", "quorvel\n../bin/quorvel\n", {}, false },
        { "climbs out further in", "share/../../notes.txt\n", {}, false },
        { "dot", "./quorvel\n", {}, false },
        { "double slash", "share//icon.png\n", {}, false },
        { "trailing slash", "share/\n", {}, false },
        { "NUL byte", std::string("quorvel\0/../x\n", 14), {}, false },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_install_marker(c.text);
        // A single bad line refuses the whole marker, even after good ones such as "quorvel"
        // before "/etc/passwd".
        ASSERT_EQ(parsed.is_ok(), c.valid) << c.name;
        if (parsed.is_ok()) {
            EXPECT_EQ(parsed.value(), c.listed) << c.name;
        }
    }
    // The repeated "quorvel" is written once, and the input order does not matter.
    EXPECT_EQ(
        install_marker_text({ "share/icon.png", "quorvel", "share", "quorvel" }), "quorvel\nshare\nshare/icon.png\n");
}

TEST(InstallMarker, AFolderIsOwnedWhenItHoldsOnlyWhatItsMarkerLists)
{
    testing::TempFolder const temp;
    auto const folder = temp.path() / "Quorvel";
    struct Case {
        char const* name;
        char const* marker;
        // A name ending in "/" makes an empty folder, one ending in "@" a symlink to a folder, and
        // any other a file.
        std::vector<std::string> files; // besides the marker
        bool owned;
    };
    // Listing "share/a/icon.png" implies the folders share and share/a. The reverse does not hold:
    // listing "share" does not cover a file inside it, so share/notes.txt makes the folder not
    // owned.
    Case const cases[] = {
        { "files, folders implied", "quorvel\nshare/a/icon.png\n", { "quorvel", "share/a/icon.png" }, true },
        { "an empty folder listed", "quorvel\nplugins\n", { "quorvel", "plugins/" }, true },
        { "a listed file is missing", "quorvel\nquorvel-osascript\n", { "quorvel" }, true },
        { "a file not listed", "quorvel\n", { "quorvel", "notes.txt" }, false },
        { "an empty folder not listed", "quorvel\n", { "quorvel", "Documents/" }, false },
        { "a file under a listed folder", "quorvel\nshare\n", { "quorvel", "share/notes.txt" }, false },
        { "a link where a folder is implied", "quorvel\nshare/icon.png\n", { "quorvel", "share@" }, false },
    };
    for (auto const& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        testing::write_file(folder / install_marker_name, c.marker);
        for (std::string const& file : c.files) {
            if (file.ends_with('/'))
                fs::create_directories(folder / file);
            else if (file.ends_with('@'))
                fs::create_directory_symlink(temp.path(), folder / file.substr(0, file.size() - 1));
            else
                testing::write_file(folder / file, "x");
        }
        auto const owned = owned_files(folder);
        EXPECT_EQ(owned.is_ok(), c.owned) << c.name << (owned.is_error() ? ": " + owned.error().message : "");
    }

    // Without a marker even a folder holding nothing but "quorvel" is refused, and the message
    // names what is missing.
    fs::remove_all(folder);
    testing::write_file(folder / "quorvel", "x");
    auto const unmarked = owned_files(folder);
    ASSERT_TRUE(unmarked.is_error());
    EXPECT_EQ(unmarked.error().message, "it has no .quorvel-install");
}

TEST(InstallMarker, RemovingAnInstalledFolderLeavesEverythingElse)
{
    testing::TempFolder const temp;
    auto const folder = temp.path() / "Quorvel";
    auto const outside = temp.path() / "outside";
    // "share" is listed itself, while data and lib are only implied by the files under them; all
    // three must go once empty.
    std::vector<fs::path> const listed = { "quorvel", "share", "share/icon.png", "data/notes.txt", "lib/x.so" };

    // Everything listed goes, the folder too.
    for (auto const& file : { "quorvel", "share/icon.png", "data/notes.txt", "lib/x.so" })
        testing::write_file(folder / file, "ours");
    testing::write_file(folder / install_marker_name, install_marker_text(listed));
    EXPECT_TRUE(remove_installed(folder, listed));
    EXPECT_FALSE(fs::exists(folder));

    // What appeared meanwhile stays, with the folders that hold it; nothing is reached through a
    // link that took a folder's place.
    testing::write_file(folder / "quorvel", "ours");
    testing::write_file(folder / "share" / "icon.png", "ours");
    testing::write_file(folder / "share" / "mine.txt", "the user's");
    testing::write_file(outside / "notes.txt", "the user's");
    fs::create_directory_symlink(outside, folder / "data");
    testing::write_file(folder / install_marker_name, install_marker_text(listed));
    // False because the folder survives. The listed lib/x.so does not exist this time, which must
    // not stop the rest from being removed.
    EXPECT_FALSE(remove_installed(folder, listed));
    // quorvel and the marker are gone. "data" is now a link, so following the listed
    // data/notes.txt through it would have deleted the user's file in `outside`.
    EXPECT_EQ(testing::folder_names(folder), (std::vector<std::string>{ "data", "share" }));
    EXPECT_EQ(testing::folder_names(folder / "share"), std::vector<std::string>{ "mine.txt" });
    EXPECT_TRUE(fs::is_symlink(folder / "data"));
    EXPECT_EQ(testing::read_file(outside / "notes.txt"), "the user's");
}

} // namespace
} // namespace quorvel::update
