/*
 * Checks that a trusted comment is accepted only when it matches the offered release, and that
 * file names are taken correctly from addresses. The main table starts from one valid offer and
 * one matching comment, then varies a single aspect per row. Rows that test the age of a version
 * change the offer as well, because a mismatch with the offer would be reported before the age is
 * looked at.
 */
#include "update/signed_release.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::update {
namespace {

// Expects a valid version text, since it takes the value without checking for an error.
SemanticVersion version(char const* text)
{
    return parse_semantic_version(text).release_value();
}

// The "leading v" row is accepted because the versions are compared after parsing, not as text.
// The malformed rows cover order, count, empty values and spacing.
TEST(TrustedComment, MustVouchForTheOfferedReleaseNewerThanTheRunningOne)
{
    OfferedRelease const offered{ version("1.0.1"), version("1.0.0"), "linux-x86_64",
        "https://releases.quorvel.test/releases/quorvel-1.0.1-linux-x86_64.tar.gz" };
    struct Case {
        char const* name;
        std::string comment;
        bool accepted;
        OfferedRelease offered;
    };
    // Copies the base offer and replaces only its version. With "1.0.0" the signed and offered
    // versions agree, so the refusal has to come from the comparison with the running version.
    auto const offering = [&](char const* offered_version) {
        auto changed = offered;
        changed.version = version(offered_version);
        return changed;
    };
    // Shared by most rows and equal to the last segment of the offered url, so the file name is
    // not what gets those rows refused.
    std::string const file = "quorvel-1.0.1-linux-x86_64.tar.gz";
    Case const cases[] = {
        { "right", "version:1.0.1 platform:linux-x86_64 file:" + file, true, offered },
        { "leading v", "version:v1.0.1 platform:linux-x86_64 file:" + file, true, offered },
        // An old signed archive served as the new release: a rollback.
        { "older version", "version:0.9.0 platform:linux-x86_64 file:" + file, false, offered },
        { "other version than offered", "version:1.0.2 platform:linux-x86_64 file:" + file, false, offered },
        { "build metadata differs", "version:1.0.1+b2 platform:linux-x86_64 file:" + file, false, offered },
        // The running release offered again, with its own genuine signature.
        { "same version as running", "version:1.0.0 platform:linux-x86_64 file:" + file, false, offering("1.0.0") },
        { "older than running, as offered", "version:0.9.0 platform:linux-x86_64 file:" + file, false,
            offering("0.9.0") },
        { "other platform", "version:1.0.1 platform:linux-aarch64 file:" + file, false, offered },
        { "other file name", "version:1.0.1 platform:linux-x86_64 file:quorvel-1.0.1-linux-aarch64.tar.gz", false,
            offered },
        { "malformed: the old free text", "quorvel 1.0.1 linux-x86_64", false, offered },
        { "malformed: fields in another order", "platform:linux-x86_64 version:1.0.1 file:" + file, false, offered },
        { "malformed: a field missing", "version:1.0.1 platform:linux-x86_64", false, offered },
        { "malformed: an empty value", "version:1.0.1 platform: file:" + file, false, offered },
        { "malformed: a field more", "version:1.0.1 platform:linux-x86_64 file:" + file + " note:x", false, offered },
        { "malformed: not a version", "version:1.0 platform:linux-x86_64 file:" + file, false, offered },
        { "malformed: empty", "", false, offered },
        { "extra space between fields", "version:1.0.1  platform:linux-x86_64 file:" + file, false, offered },
        { "extra space at the end", "version:1.0.1 platform:linux-x86_64 file:" + file + " ", false, offered },
        { "extra space at the start", " version:1.0.1 platform:linux-x86_64 file:" + file, false, offered },
        { "space after a colon", "version: 1.0.1 platform:linux-x86_64 file:" + file, false, offered },
    };
    for (auto const& c : cases) {
        auto const checked = check_trusted_comment(c.comment, c.offered);
        // The error text is added only when there is one, so a row refused by mistake shows its
        // reason.
        EXPECT_EQ(checked.is_ok(), c.accepted) << c.name << (checked.is_error() ? ": " + checked.error().message : "");
    }
}

// The slashes inside the query and the fragment show that both are cut off before the last slash
// is searched for. An address ending in a slash gives an empty name rather than the directory.
TEST(TrustedComment, FileNameIsTheLastPartOfTheAddress)
{
    struct Case {
        char const* url;
        char const* file;
    };
    Case const cases[] = {
        { "https://r.test/releases/quorvel-1.0.1.tar.gz", "quorvel-1.0.1.tar.gz" },
        { "https://r.test/releases/quorvel-1.0.1.tar.gz?token=a/b", "quorvel-1.0.1.tar.gz" },
        { "https://r.test/quorvel.tar.gz#part/2", "quorvel.tar.gz" },
        { "https://r.test/releases/", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(archive_file_name(c.url), c.file) << c.url;
}

} // namespace
} // namespace quorvel::update
