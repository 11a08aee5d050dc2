/*
 * Runs the whole update check against a local release server, a headless platform and a small
 * installed bundle on disk, then compares the outcome, the questions shown, the requests made and
 * the files left behind. SetUp installs version 1.0.0 and points the config at the real fetcher,
 * asker and restarter. A test then publishes a release with serve or serve_signed_release, sets
 * the answers to the questions and calls run_check, which needs those answers in place before it
 * starts. expect_untouched compares the bundle with the snapshot taken in SetUp.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

#include "platform/headless/headless_platform.h"
#include "testing/update/update_test_support.h"
#include "update/installer.h"
#include "update/release_manifest.h"

namespace quorvel::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using Kind = ArchiveEntry::Kind;

// The space at the end is part of the title, so a recorded line reads "available! : Quorvel
// 1.0.1".
constexpr char const* install_title = "A new version of Quorvel is available! ";
constexpr char const* restart_line
    = "ask Ready to Restart: The installation was successful, do you want to restart the application now?";

// Builds the line the headless platform records for the install question: "ask", the title, a
// colon and the text. Empty notes leave it ending right after "Release Notes:" and its line break.
std::string install_line(std::string const& notes)
{
    return std::string("ask ") + install_title
        + ": Quorvel 1.0.1 is now available -- you have 1.0.0.\n\nWould you like to install it now?\n\nRelease "
          "Notes:\n"
        + notes;
}

TEST(ExpandEndpoint, FillsEveryPlaceholder)
{
    auto const target = target_key();
    // The key splits at its first dash: "linux-x86_64" gives target "linux" and arch "x86_64".
    auto const dash = target.find('-');
    EXPECT_EQ(expand_endpoint("https://r.test/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}", "1.0.0"),
        "https://r.test/" + target.substr(0, dash) + "/" + target.substr(dash + 1) + "/1.0.0?v=1.0.0");
    EXPECT_EQ(expand_endpoint("https://r.test/releases.json", "1.0.0"), "https://r.test/releases.json");
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // The key pairs are made once and shared, as the tests only read them. Their folder is kept
    // until the last test is done.
    static void SetUpTestSuite()
    {
        s_keys = new testing::TempFolder;
        s_key = testing::make_signing_key(s_keys->path(), "release");
        s_other_key = testing::make_signing_key(s_keys->path(), "other");
    }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    void SetUp() override
    {
        install_old_version();
        m_before = testing::snapshot(m_bundle);

        m_config.endpoints = { m_server.url("/releases.json") };
        m_config.current_version = "1.0.0";
        m_config.public_key = s_key.public_key_base64;
        m_config.executable = m_bundle / "quorvel";
        // An argument with a space and an empty one show whether the restart passes arguments on
        // unsplit and complete.
        m_config.arguments = { "--first", "two words", "" };
        m_config.bundle = bundle_folder(m_config.executable);
        m_config.max_download_bytes = std::uint64_t{ 64 } * 1024 * 1024;
        m_config.fetch = http_get;
        // The check runs on a worker thread, so this asker waits for the thread that drains
        // m_platform, which is run_check's.
        m_config.ask = ask_on_main_thread(m_platform);
        m_config.restart = restart_through(m_platform);
    }

    // Starts from an empty folder, so it also undoes an earlier update when a test loops over
    // several installs.
    void install_old_version()
    {
        fs::remove_all(m_bundle);
        testing::write_file(m_bundle / "quorvel", "old program", 0755);
        testing::write_file(m_bundle / "share" / "old.txt", "old data");
        // The record of installed files, one path per line. After an update it lists the new
        // release's files instead.
        testing::write_file(m_bundle / ".quorvel-install", "quorvel\nshare/old.txt\n");
    }

    // The release 1.0.1 whose program records its arguments when started.
    static std::vector<std::uint8_t> new_release()
    {
        return testing::make_tar_gz({
            { "Quorvel", "", Kind::Folder, 0755 },
            { "Quorvel/quorvel", testing::read_file(QUORVEL_ARGV_RECORDER), Kind::File, 0755 },
            { "Quorvel/share/new.txt", "new data" },
        });
    }

    // Publishes a manifest with one entry, for this machine's target, and the archive it points
    // to. The signature is passed in unchecked, so a test can pair an archive with one that does
    // not match.
    void serve(std::string const& version, std::optional<std::string> notes, std::string const& signature,
        std::vector<std::uint8_t> archive)
    {
        nlohmann::json manifest = { { "version", version }, { "pub_date", "2026-12-14T10:00:00Z" } };
        if (notes)
            manifest["notes"] = *notes;
        manifest["platforms"][target_key()]
            = { { "url", m_server.url("/quorvel.tar.gz") }, { "signature", signature } };
        m_server.serve_manifest(200, manifest.dump());
        m_server.serve_archive(std::move(archive));
    }

    void serve_signed_release(bool legacy = false)
    {
        auto const archive = new_release();
        auto const signature = testing::sign(s_key, archive, m_temp.path(), legacy);
        serve("1.0.1", "Fixes.", signature, archive);
    }

    // Runs the check on a worker thread while this thread plays the event loop.
    UpdateOutcome run_check()
    {
        // Set after outcome is written, so seeing true means the result is ready.
        std::atomic<bool> done = false;
        UpdateOutcome outcome{};
        std::thread worker([&] {
            outcome = run_update_check(m_config);
            done = true;
        });
        // Without draining here the worker would wait forever for its answer, because
        // ask_on_main_thread needs this thread to show the question.
        bool const finished = m_platform.drain_until([&] { return done.load(); }, std::chrono::seconds(60));
        // The worker writes to locals of this function, so it is joined before anything can
        // return, even after a time-out.
        worker.join();
        EXPECT_TRUE(finished);
        return outcome;
    }

    void expect_untouched()
    {
        EXPECT_EQ(testing::snapshot(m_bundle), m_before);
        // Nothing but the bundle may remain in its parent folder, such as a half-unpacked copy.
        EXPECT_EQ(testing::folder_names(m_apps), std::vector<std::string>{ "Quorvel" });
    }

    static testing::TempFolder* s_keys;
    static testing::SigningKey s_key;
    static testing::SigningKey s_other_key;

    testing::TempFolder m_temp;
    // This path and the next are each built from the member above, so the declaration order
    // matters.
    fs::path m_apps = m_temp.path() / "apps";
    fs::path m_bundle = m_apps / "Quorvel";
    std::map<std::string, std::string> m_before;
    testing::ReleaseServer m_server;
    platform::HeadlessPlatform m_platform;
    // As the last member it is destroyed first, before the m_platform its asker and restarter use.
    UpdateCheckConfig m_config;
};

testing::TempFolder* UpdateCheckTest::s_keys = nullptr;
testing::SigningKey UpdateCheckTest::s_key;
testing::SigningKey UpdateCheckTest::s_other_key;

TEST_F(UpdateCheckTest, NothingIsShownWithoutANewerReleaseForThisTarget)
{
    auto const signature = testing::sign(s_key, new_release(), m_temp.path());
    auto const url = m_server.url("/quorvel.tar.gz");
    // Starts from an installable 1.0.1 release and lays the given fields over it. The merge is
    // shallow, so a case that passes platforms replaces the whole map and drops this target's
    // entry.
    auto const manifest = [&](nlohmann::json const& fields) {
        nlohmann::json manifest = { { "version", "1.0.1" }, { "platforms", nlohmann::json::object() } };
        manifest["platforms"][target_key()] = { { "url", url }, { "signature", signature } };
        // An empty {} argument arrives as JSON null, and update throws on that.
        if (fields.is_object())
            manifest.update(fields);
        return manifest.dump();
    };
    struct Case {
        char const* name;
        std::string body;
        int status;
        UpdateOutcome outcome;
    };
    Case const cases[] = {
        { "same version", manifest({ { "version", "1.0.0" } }), 200, UpdateOutcome::UpToDate },
        { "same version with v", manifest({ { "version", "v1.0.0" } }), 200, UpdateOutcome::UpToDate },
        { "older version", manifest({ { "version", "0.9.9" } }), 200, UpdateOutcome::UpToDate },
        { "no content", "", 204, UpdateOutcome::UpToDate },
        { "server error", manifest({}), 500, UpdateOutcome::Unavailable },
        { "not found", manifest({}), 404, UpdateOutcome::Unavailable },
        { "not JSON", "<html>", 200, UpdateOutcome::Unavailable },
        { "bad pub_date", manifest({ { "pub_date", "yesterday" } }), 200, UpdateOutcome::Unavailable },
        { "bad version", manifest({ { "version", "1.0" } }), 200, UpdateOutcome::Unavailable },
        { "no entry for this target, top-level url and signature",
            manifest({ { "platforms", { { "other-target", { { "url", url }, { "signature", signature } } } } },
                { "url", url }, { "signature", signature } }),
            200, UpdateOutcome::Unavailable },
    };
    m_server.serve_archive(new_release());
    // Yes is the standing answer, so a question shown by mistake would lead on to a download and
    // be noticed.
    m_platform.answer_questions(true);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.serve_manifest(c.status, c.body);
        EXPECT_EQ(run_check(), c.outcome);
        EXPECT_TRUE(m_platform.calls().empty());
        EXPECT_EQ(m_server.archive_requests(), 0);
        expect_untouched();
    }
}

TEST_F(UpdateCheckTest, AnUnreachableEndpointFallsThroughToTheNext)
{
    std::string closed_port_url;
    {
        testing::ReleaseServer closed;
        closed_port_url = closed.url("/releases.json");
    }
    // The first address refuses the connection and the second breaks the URL rule; the third is
    // the working one, copied into the list before the assignment replaces it.
    m_config.endpoints = { closed_port_url, "http://releases.quorvel.test/releases.json", m_config.endpoints.front() };
    serve_signed_release();
    m_platform.answer_questions(false);
    // Declined needs a question to have been shown, which proves the third endpoint was reached.
    EXPECT_EQ(run_check(), UpdateOutcome::Declined);
}

TEST_F(UpdateCheckTest, NoToTheQuestionDownloadsNothing)
{
    struct Case {
        char const* version;
        std::optional<std::string> notes;
        std::string expected_line;
    };
    // The question shows 1.0.1 for a manifest that says v1.0.1, and missing notes read the same as
    // empty ones.
    Case const cases[] = {
        { "1.0.1", "Fixes.\nFaster start.", install_line("Fixes.\nFaster start.") },
        { "v1.0.1", "Fixes.", install_line("Fixes.") },
        { "1.0.1", std::nullopt, install_line("") },
    };
    m_platform.answer_questions(false);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected_line);
        auto const archive = new_release();
        auto const signature = testing::sign(s_key, archive, m_temp.path());
        serve(c.version, c.notes, signature, archive);
        m_platform.clear_calls();
        EXPECT_EQ(run_check(), UpdateOutcome::Declined);
        EXPECT_EQ(m_platform.calls(), std::vector<std::string>{ c.expected_line });
        EXPECT_EQ(m_server.archive_requests(), 0);
        expect_untouched();
    }
}

TEST_F(UpdateCheckTest, YesInstallsTheSignedReleaseAndOffersARestart)
{
    for (bool const legacy : { false, true }) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        install_old_version();
        serve_signed_release(legacy);
        m_platform.clear_calls();
        m_platform.script_answers({ true, false });

        EXPECT_EQ(run_check(), UpdateOutcome::Installed);
        EXPECT_EQ(m_platform.calls(), (std::vector<std::string>{ install_line("Fixes."), restart_line }));
        EXPECT_EQ(testing::read_file(m_bundle / "quorvel"), testing::read_file(QUORVEL_ARGV_RECORDER));
        EXPECT_EQ(testing::read_file(m_bundle / "share" / "new.txt"), "new data");
        // Files the old record listed and the new release lacks are gone after the update.
        EXPECT_FALSE(fs::exists(m_bundle / "share" / "old.txt"));
        EXPECT_EQ(testing::read_file(m_bundle / ".quorvel-install"), "quorvel\nshare/new.txt\n");
        EXPECT_EQ(testing::folder_names(m_apps), std::vector<std::string>{ "Quorvel" });
        EXPECT_FALSE(m_platform.exit_status().has_value());
    }

    auto const requests = m_server.requests();
    ASSERT_GE(requests.size(), 2u);
    for (auto const& request : requests) {
        EXPECT_EQ(request.user_agent, "quorvel-updater/1.0.0");
        EXPECT_EQ(request.accept, request.path == "/releases.json" ? "application/json" : "application/octet-stream");
    }
}

TEST_F(UpdateCheckTest, YesToRestartStartsTheNewProgramWithTheSameArgumentsAndExits)
{
    serve_signed_release();
    m_platform.answer_questions(true);

    EXPECT_EQ(run_check(), UpdateOutcome::Restarted);
    // The headless platform records the exit status instead of ending the test process.
    EXPECT_EQ(m_platform.exit_status(), 0);

    // The new program is started without being waited for, so its file appears some time after
    // run_check returns.
    auto const recorded = m_bundle / "quorvel.args";
    for (int waited = 0; waited < 500 && !fs::exists(recorded); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One line per argument, in order; the empty third argument is the blank line at the end.
    EXPECT_EQ(testing::read_file(recorded), "--first\ntwo words\n\n");
}

TEST_F(UpdateCheckTest, ABadDownloadChangesNothing)
{
    auto const flip_last_byte = [](std::vector<std::uint8_t> bytes) {
        bytes.back() ^= 0x01;
        return bytes;
    };
    auto const flip_trusted_comment = [](std::string const& signature) {
        auto file = testing::unbase64(signature);
        // The leading line break matters: a minisign file opens with "untrusted comment: ", which
        // contains the same words. The position found is the first character of the comment, so v
        // becomes w.
        auto const at = file.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
        file[at] ^= 0x01;
        return testing::base64(file);
    };
    auto const release = new_release();
    auto truncated = release;
    // Signed only after the cut, so the signature holds and the failure comes from unpacking.
    truncated.resize(truncated.size() * 2 / 3);
    // Its second entry climbs out of the bundle. The archive is properly signed, so the refusal
    // has to come from unpacking.
    auto const climbing = testing::make_tar_gz({ { "Quorvel/quorvel", "new" }, { "Quorvel/../../escaped", "x" } });

    struct Case {
        char const* name;
        std::vector<std::uint8_t> served;
        std::string signature;
    };
    std::vector<Case> const cases = {
        { "signed with another key", release, testing::sign(s_other_key, release, m_temp.path()) },
        { "altered after signing", flip_last_byte(release), testing::sign(s_key, release, m_temp.path()) },
        { "trusted comment altered", release, flip_trusted_comment(testing::sign(s_key, release, m_temp.path())) },
        { "signature not base64", release, "%%%" },
        // Genuine signatures of ours, but for another release than the one offered.
        { "signed as an older version", release,
            testing::sign(s_key, release, m_temp.path(), false, testing::release_comment("0.9.0")) },
        { "signed as the running version", release,
            testing::sign(s_key, release, m_temp.path(), false, testing::release_comment("1.0.0")) },
        { "signed for another platform", release,
            testing::sign(
                s_key, release, m_temp.path(), false, "version:1.0.1 platform:other-target file:quorvel.tar.gz") },
        { "signed under another file name", release,
            testing::sign(s_key, release, m_temp.path(), false, testing::release_comment("1.0.1", "other.tar.gz")) },
        { "signed without the release in its comment", release,
            testing::sign(s_key, release, m_temp.path(), false, "quorvel 1.0.1") },
        { "breaks off while unpacking", truncated, testing::sign(s_key, truncated, m_temp.path()) },
        { "entry outside the bundle", climbing, testing::sign(s_key, climbing, m_temp.path()) },
    };
    m_platform.answer_questions(true);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        serve("1.0.1", "Fixes.", c.signature, c.served);
        m_platform.clear_calls();
        EXPECT_EQ(run_check(), UpdateOutcome::Failed);
        EXPECT_EQ(m_platform.calls(), std::vector<std::string>{ install_line("Fixes.") });
        expect_untouched();
        EXPECT_FALSE(fs::exists(m_temp.path() / "escaped"));
    }
}

TEST_F(UpdateCheckTest, AFailedDownloadRequestChangesNothing)
{
    serve_signed_release();
    // The init capture copies the fetcher before the assignment, so the lambda calls http_get and
    // not itself.
    m_config.fetch = [fetch = m_config.fetch](std::string const& url, std::string const& accept,
                         std::uint64_t max_bytes) -> Result<HttpResponse> {
        if (accept == "application/octet-stream")
            return HttpResponse{ 503, {} };
        return fetch(url, accept, max_bytes);
    };
    std::vector<std::string> log;
    m_config.log = [&log](std::string_view line) { log.emplace_back(line); };
    m_platform.answer_questions(true);
    EXPECT_EQ(run_check(), UpdateOutcome::Failed);
    EXPECT_EQ(m_platform.calls(), std::vector<std::string>{ install_line("Fixes.") });
    EXPECT_EQ(log, std::vector<std::string>{ "update check: Download request failed with status: 503" });
    expect_untouched();
}

TEST_F(UpdateCheckTest, AnArchiveLargerThanTheCapIsNotInstalled)
{
    auto const archive = new_release();
    serve("1.0.1", "Fixes.", testing::sign(s_key, archive, m_temp.path()), archive);
    // The same cap applies to the manifest, which is far smaller than an archive holding a whole
    // program and so still gets through.
    m_config.max_download_bytes = archive.size() - 1;
    std::vector<std::string> log;
    m_config.log = [&log](std::string_view line) { log.emplace_back(line); };
    m_platform.answer_questions(true);

    EXPECT_EQ(run_check(), UpdateOutcome::Failed);
    EXPECT_EQ(log,
        std::vector<std::string>{ "update check: the download is larger than the limit of "
            + std::to_string(archive.size() - 1) + " bytes" });
    expect_untouched();
}

} // namespace
} // namespace quorvel::update
