/*
 * Looks for a newer release, offers it to the user, verifies and installs the archive, and offers
 * a restart. run_update_check is the straight path: fetch_manifest picks the first usable answer,
 * a version comparison and a target lookup decide whether to ask, and verify_archive has to
 * succeed before install_archive touches the bundle. Network, questions and restart are reached
 * through functions in the config. start_update_check runs that path on its own thread, so
 * ask_on_main_thread carries the questions over to the platform's event loop.
 */
#include "update/update_check.h"

#include <spawn.h>

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "update/installer.h"
#include "update/minisign.h"
#include "update/release_manifest.h"
#include "update/semantic_version.h"
#include "update/signed_release.h"

extern char** environ; // NOLINT(readability-redundant-declaration): not every libc declares it

namespace quorvel::update {

namespace {

void log_line(LogSink const& log, std::string const& text)
{
    // A config may carry an empty sink; the check then runs without logging.
    if (log)
        log("update check: " + text);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a value that holds its own placeholder is
    // not expanded again. `from` must not be empty: it would match at every position and the loop
    // would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The first endpoint that serves a manifest; a later success forgets earlier failures.
std::optional<ReleaseManifest> fetch_manifest(UpdateCheckConfig const& config, bool& up_to_date)
{
    for (auto const& endpoint : config.endpoints) {
        auto const url = expand_endpoint(endpoint, config.current_version);
        auto response = config.fetch(url, "application/json", config.max_download_bytes);
        // A transport error, a bad status and an unreadable manifest are treated alike: log it and
        // try the next endpoint.
        if (response.is_error()) {
            log_line(config.log, response.error().message);
            continue;
        }
        if (!response.value().is_success()) {
            log_line(
                config.log, "the release endpoint answered with status " + std::to_string(response.value().status));
            continue;
        }
        // This answer ends the search, so later endpoints are not asked. The flag tells it apart
        // from a list that ran out, since both return nullopt, and the test comes before parsing
        // because there is no body to parse.
        if (response.value().is_no_content()) {
            up_to_date = true;
            return std::nullopt;
        }
        auto const& body = response.value().body;
        auto manifest
            = parse_release_manifest(std::string_view(reinterpret_cast<char const*>(body.data()), body.size()));
        if (manifest.is_error()) {
            log_line(config.log, manifest.error().message);
            continue;
        }
        return manifest.release_value();
    }
    return std::nullopt;
}

// The signature must hold and vouch for the very release offered: the manifest itself is not signed.
Result<void> verify_archive(std::string const& public_key, std::string const& signature_text,
    std::span<std::uint8_t const> archive, OfferedRelease const& offered)
{
    // TRY hands the first error to the caller. The order matters: the trusted comment counts for
    // something only once verify has accepted the signature that covers it.
    auto const key = TRY(minisign::parse_public_key(public_key));
    auto const signature = TRY(minisign::parse_signature(signature_text));
    TRY(minisign::verify(key, signature, archive));
    return check_trusted_comment(signature.trusted_comment, offered);
}

platform::Question install_question(
    SemanticVersion const& available, std::string_view current, std::optional<std::string> const& notes)
{
    platform::Question question;
    question.title = "A new version of Quorvel is available! ";
    // The new version is printed from its parsed form, so `v1.0.1` shows as 1.0.1, while the
    // running version appears just as configured. Without notes the heading stays, with nothing
    // under it.
    question.message = "Quorvel " + to_string(available) + " is now available -- you have " + std::string(current) + "."
        + "\n\nWould you like to install it now?" + "\n\nRelease Notes:\n" + notes.value_or("");
    return question;
}

platform::Question restart_question()
{
    platform::Question question;
    question.title = "Ready to Restart";
    question.message = "The installation was successful, do you want to restart the application now?";
    return question;
}

} // namespace

std::string_view describe(UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::UpToDate:
        return "no newer release";
    case UpdateOutcome::Unavailable:
        return "no release information";
    case UpdateOutcome::Declined:
        return "the new release was declined";
    case UpdateOutcome::Failed:
        return "the new release was not installed";
    case UpdateOutcome::Installed:
        return "the new release was installed and runs from the next start";
    case UpdateOutcome::Restarted:
        return "restarting into the new release";
    }
    return "ended";
}

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version)
{
    auto const target = target_key();
    // The key is split at its first dash: `a-b-c` gives `a` for {{target}} and `b-c` for {{arch}}.
    // Without a dash the whole key is the target and the arch is empty.
    auto const dash = target.find('-');
    std::string url(endpoint);
    replace_all(url, "{{current_version}}", current_version);
    replace_all(url, "{{target}}", target.substr(0, dash));
    replace_all(url, "{{arch}}", dash == std::string::npos ? std::string() : target.substr(dash + 1));
    return url;
}

UpdateOutcome run_update_check(UpdateCheckConfig const& config)
{
    auto current = parse_semantic_version(config.current_version);
    if (current.is_error()) {
        log_line(config.log, "the current version is not a semantic version: " + current.error().message);
        return UpdateOutcome::Unavailable;
    }

    bool up_to_date = false;
    auto const manifest = fetch_manifest(config, up_to_date);
    if (up_to_date)
        return UpdateOutcome::UpToDate;
    if (!manifest)
        return UpdateOutcome::Unavailable;
    // Only a strictly newer version goes on. With 1.0.0 running, an offered 1.0.0 or 0.9.9 ends
    // here, so the check never moves to an older release.
    if (!(manifest->version > current.value()))
        return UpdateOutcome::UpToDate;

    auto asset = asset_for(*manifest, target_key());
    // Looked up before the question, so that the user is not offered a release with nothing to
    // install on this target.
    if (asset.is_error() || !asset.value()) {
        log_line(config.log, "the release has no archive for " + target_key());
        return UpdateOutcome::Unavailable;
    }

    if (!config.ask(install_question(manifest->version, config.current_version, manifest->notes)))
        return UpdateOutcome::Declined;

    auto download = config.fetch(asset.value()->url, "application/octet-stream", config.max_download_bytes);
    if (download.is_error()) {
        log_line(config.log, download.error().message);
        return UpdateOutcome::Failed;
    }
    if (!download.value().is_success()) {
        log_line(config.log, "Download request failed with status: " + std::to_string(download.value().status));
        return UpdateOutcome::Failed;
    }
    // Verification and installation read this same buffer, so the bytes installed are the bytes
    // that were verified.
    auto const& archive = download.value().body;

    // Ties the signature to this offer: a genuine signature made for 0.9.0 must not pass for an
    // archive announced as 1.0.1.
    OfferedRelease const offered{ manifest->version, current.value(), target_key(), asset.value()->url };
    if (auto verified = verify_archive(config.public_key, asset.value()->signature, archive, offered);
        verified.is_error()) {
        log_line(config.log, "the release archive failed verification: " + verified.error().message);
        return UpdateOutcome::Failed;
    }
    if (auto installed = install_archive(archive, config.bundle); installed.is_error()) {
        log_line(config.log, "the release could not be installed: " + installed.error().message);
        return UpdateOutcome::Failed;
    }

    // The new files are already in place here; a no only leaves the old code running until the
    // next start.
    if (!config.ask(restart_question()))
        return UpdateOutcome::Installed;
    config.restart(restart_executable(config.executable), config.arguments);
    return UpdateOutcome::Restarted;
}

std::thread start_update_check(UpdateCheckConfig config)
{
    // The thread owns its copy of the config, but a platform that `ask` or `restart` refers to
    // must outlive it. The catch blocks are needed because an exception leaving a thread's
    // function ends the process. The caller has to join or detach the returned thread.
    return std::thread([config = std::move(config)] {
        try {
            auto const outcome = run_update_check(config);
            log_line(config.log, std::string(describe(outcome)) + " (running " + config.current_version + ")");
        } catch (std::exception const& failure) {
            log_line(config.log, std::string("stopped: ") + failure.what());
        } catch (...) {
            log_line(config.log, "stopped by an unknown failure");
        }
    });
}

Asker ask_on_main_thread(platform::Platform& platform)
{
    return [&platform](platform::Question const& question) {
        // Posting from the main thread and then waiting would block the very loop that has to run
        // the question.
        if (platform.is_main_thread())
            return platform.ask(question);
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        platform.post([&platform, answer, question] { answer->set_value(platform.ask(question)); });
        try {
            return future.get();
        } catch (std::future_error const&) {
            // The event loop dropped the question without running it: take it as a no.
            return false;
        }
    };
}

Result<void> start_program(std::filesystem::path const& executable, std::vector<std::string> const& arguments)
{
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    // By convention argv starts with the program itself, which the config's arguments leave out.
    // `words` must not change once argv points into its strings.
    words.push_back(executable.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    // The null marks the end of argv: two arguments make three words and four pointers.
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns the error number instead of setting errno, so the message is built from
    // the return value.
    if (int const failure = posix_spawn(&child, words.front().c_str(), nullptr, nullptr, argv.data(), environ);
        failure != 0)
        return Error::from("could not start " + executable.string() + ": "
            + std::error_code(failure, std::generic_category()).message());
    return {};
}

Restarter restart_through(platform::Platform& platform, LogSink log)
{
    return [&platform, log = std::move(log)](
               std::filesystem::path const& executable, std::vector<std::string> const& arguments) {
        if (auto started = start_program(executable, arguments); started.is_error())
            log_line(log, started.error().message);
        platform.exit_now(0);
    };
}

} // namespace quorvel::update
