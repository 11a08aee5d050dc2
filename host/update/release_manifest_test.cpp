/*
 * Checks which manifests are accepted, which are refused, and which archive a target gets. Most
 * tests are tables of JSON texts run through parse_release_manifest, and the AssetFor table passes
 * the parsed result on to asset_for. The ASSERT checks come before value() or error() is read,
 * since the other side of the result would not be there. One test builds a manifest by hand to
 * reach a state the parser does not produce.
 */
#include "update/release_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel::update {
namespace {

// Only the value of the platforms field, not a whole manifest. The AssetFor cases splice it in
// after the key and add the closing brace themselves.
std::string const platforms_json = R"({"darwin-aarch64": {"url": "https://r.test/mac.tar.gz", "signature": "c2ln"},
    "linux-x86_64": {"url": "https://r.test/linux.tar.gz", "signature": "bGlu"}})";

// The version loses its leading v through to_string, while the date is kept exactly as written,
// fraction and offset included. In the raw string the \n is a JSON escape, which parsing turns
// into the real newline that the expected notes contain.
TEST(ParseReleaseManifest, ReadsVersionNotesAndDate)
{
    auto parsed = parse_release_manifest(R"({"version": "v1.0.1", "notes": "Faster.\nFixes.",
        "pub_date": "2026-12-01T09:00:00.250+01:00", "url": "https://r.test/a.tar.gz", "signature": "c2ln"})");
    ASSERT_TRUE(parsed.is_ok()) << parsed.error().message;
    auto const& manifest = parsed.value();
    EXPECT_EQ(to_string(manifest.version), "1.0.1");
    EXPECT_EQ(manifest.notes, "Faster.\nFixes.");
    EXPECT_EQ(manifest.pub_date, "2026-12-01T09:00:00.250+01:00");
}

// Covers both sides of the fallback: name is used when version is missing, ignored when version is
// valid, and not used to rescue a bad version. A name that is ordinary text, such as "Quorvel 2",
// is refused because it must parse as a version too.
TEST(ParseReleaseManifest, TakesNameOnlyWhenVersionIsAbsent)
{
    struct Case {
        char const* json;
        char const* version; // nullptr when the manifest must be refused
    };
    Case const cases[] = {
        { R"({"name": "2.0.0", "url": "u", "signature": "s"})", "2.0.0" },
        { R"({"version": "1.2.0", "name": "9.9.9", "url": "u", "signature": "s"})", "1.2.0" },
        { R"({"version": "bad", "name": "1.0.0", "url": "u", "signature": "s"})", nullptr },
        { R"({"name": "Quorvel 2", "url": "u", "signature": "s"})", nullptr },
        { R"({"url": "u", "signature": "s"})", nullptr },
    };
    for (auto const& c : cases) {
        auto parsed = parse_release_manifest(c.json);
        if (c.version) {
            ASSERT_TRUE(parsed.is_ok()) << c.json << ": " << parsed.error().message;
            EXPECT_EQ(to_string(parsed.value().version), c.version);
        } else {
            EXPECT_TRUE(parsed.is_error()) << c.json;
        }
    }
}

// Except where the JSON itself or its outermost type is wrong, each text departs from a valid
// manifest in one respect, so a refusal points to one rule. The other-os case shows that an entry
// for a foreign platform must be complete as well, and the null signature case that null counts as
// missing.
TEST(ParseReleaseManifest, RefusesMalformedManifests)
{
    char const* const cases[] = {
        "",
        "not json",
        R"(["1.0.0"])",
        R"({"version": "1.0.0", "url": "u", "signature": "s")",
        R"({"version": 100, "url": "u", "signature": "s"})",
        R"({"version": "1.0.0", "notes": 5, "url": "u", "signature": "s"})",
        R"({"version": "1.0.0", "pub_date": "yesterday", "url": "u", "signature": "s"})",
        R"({"version": "1.0.0", "pub_date": "2026-02-30T00:00:00Z", "url": "u", "signature": "s"})",
        R"({"version": "1.0.0", "pub_date": 1765700000, "url": "u", "signature": "s"})",
        R"({"version": "1.0.0", "url": "u"})",
        R"({"version": "1.0.0", "signature": "s"})",
        R"({"version": "1.0.0", "url": 1, "signature": "s"})",
        R"({"version": "1.0.0", "platforms": []})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
        R"({"version": "1.0.0", "platforms": {"other-os": {"signature": "s"}}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u", "signature": null}}})",
    };
    for (auto const* json : cases) {
        auto parsed = parse_release_manifest(json);
        ASSERT_TRUE(parsed.is_error()) << json;
        // The common prefix shows that the error was worded by the manifest parser, including when
        // the cause lies in the version text.
        EXPECT_TRUE(parsed.error().message.starts_with("Invalid release manifest: ")) << parsed.error().message;
    }
}

// Each row fixes the manifest and the target, and expects either an asset or std::nullopt. The
// "top" values serve as markers: if the top-level archive were picked despite platforms, the
// comparison would fail visibly.
TEST(AssetFor, PlatformsEntryWinsAndTopLevelCountsOnlyWithoutPlatforms)
{
    struct Case {
        char const* name;
        // A std::string, unlike the tables above, because some rows are concatenated with
        // platforms_json at run time.
        std::string json;
        char const* target;
        std::optional<ReleaseAsset> asset;
    };
    Case const cases[] = {
        { "our platform entry", R"({"version": "1.0.1", "platforms": )" + platforms_json + "}", "linux-x86_64",
            ReleaseAsset{ "https://r.test/linux.tar.gz", "bGlu" } },
        { "platform entry over top level",
            R"({"version": "1.0.1", "url": "top", "signature": "top", "platforms": )" + platforms_json + "}",
            "darwin-aarch64", ReleaseAsset{ "https://r.test/mac.tar.gz", "c2ln" } },
        { "no entry for us, top level ignored",
            R"({"version": "1.0.1", "url": "top", "signature": "top", "platforms": )" + platforms_json + "}",
            "windows-x86_64", std::nullopt },
        { "empty platforms", R"({"version": "1.0.1", "platforms": {}})", "linux-x86_64", std::nullopt },
        { "top level without platforms", R"({"version": "1.0.1", "url": "top-url", "signature": "top-sig"})",
            "linux-x86_64", ReleaseAsset{ "top-url", "top-sig" } },
        { "null platforms is no platforms",
            R"({"version": "1.0.1", "platforms": null, "url": "top-url", "signature": "top-sig"})", "linux-x86_64",
            ReleaseAsset{ "top-url", "top-sig" } },
    };
    for (auto const& c : cases) {
        auto manifest = parse_release_manifest(c.json);
        ASSERT_TRUE(manifest.is_ok()) << c.name << ": " << manifest.error().message;
        auto asset = asset_for(manifest.value(), c.target);
        ASSERT_TRUE(asset.is_ok()) << c.name;
        // Compares two optionals, so a row expecting std::nullopt passes only if no asset came
        // back, and the other rows compare url and signature together.
        EXPECT_EQ(asset.value(), c.asset) << c.name;
    }
}

// A default manifest has neither platforms nor top_level. The target is irrelevant here, since
// asset_for fails before using it.
TEST(AssetFor, ManifestWithoutAnyArchiveIsAnError)
{
    ReleaseManifest manifest;
    EXPECT_TRUE(asset_for(manifest, target_key()).is_error());
}

// Expected keys are spelled out for two build targets only. Elsewhere the test reports itself as
// skipped instead of passing without a check.
TEST(TargetKey, NamesThisBuildMachine)
{
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(target_key(), "linux-x86_64");
#elif defined(__APPLE__) && defined(__aarch64__)
    EXPECT_EQ(target_key(), "darwin-aarch64");
#else
    GTEST_SKIP() << "no expected key for this machine";
#endif
}

} // namespace
} // namespace quorvel::update
