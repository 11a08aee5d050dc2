/*
 * Lets tests run operations on a key-value store and look at all it leaves behind: results,
 * events, log lines and files. The fixture builds the store over a temporary folder and hands it
 * an event recorder and a log callback, both of which collect under a lock until a test takes what
 * has gathered. Small helpers build requests and read or write the files directly, past the store.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/key_value_store.h"
#include "testing/temp_folder.h"

namespace quorvel::store::testing_support {

// One emitted event; `window_label` is empty when the event was emitted without a window.
struct RecordedEvent {
    std::string name;
    std::optional<std::string> window_label;
    Json payload;
};

// Records what the store emits; can be told to fail like a page that went away.
class RecordingEmitter final : public EventEmitter {
public:
    Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) override
    {
        std::lock_guard const guard(m_lock);
        // An event refused here is not recorded, so take() shows only those that got through.
        if (m_failure)
            return Error::from(*m_failure);
        m_events.push_back({ std::string(event), std::move(window_label), std::move(payload) });
        return {};
    }

    // Empties the record as well, so each call answers only the events since the one before.
    std::vector<RecordedEvent> take()
    {
        std::lock_guard const guard(m_lock);
        return std::exchange(m_events, {});
    }

    // nullopt lets events through again.
    void fail_with(std::optional<std::string> text)
    {
        std::lock_guard const guard(m_lock);
        m_failure = std::move(text);
    }

private:
    std::mutex m_lock;
    std::vector<RecordedEvent> m_events;
    std::optional<std::string> m_failure;
};

using Operation = KeyValueStore::Operation;
using Request = KeyValueStore::Request;

// Builds a request for operations that need neither key nor value; both keep their default.
inline Request path_only(std::string path = "main.data")
{
    return Request{ std::move(path), {}, {} };
}

inline Request with_key(std::string key, std::string path = "main.data")
{
    return Request{ std::move(path), std::move(key), {} };
}

inline Request with_value(std::string key, Json value, std::string path = "main.data")
{
    return Request{ std::move(path), std::move(key), std::move(value) };
}

// Names a request in the failure messages of ok() and failure().
inline std::string describe(Request const& request)
{
    return request.path + " " + request.key + " " + request.value.dump();
}

// Reads the bytes as they are. A file that cannot be opened reads as empty text, so a test that
// cares has to check that it exists.
inline std::string read_text(std::filesystem::path const& file)
{
    std::ifstream input(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>() };
}

// Makes the parent folders first, as the data directory may not exist yet. The stream is a
// temporary, so the file is closed by the end of the statement.
inline void write_text(std::filesystem::path const& file, std::string_view text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Lists one level only. A set makes the comparison independent of the order in which the system
// lists entries.
inline std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A store over a fresh temporary root; the data directory inside it does not exist yet, as on a
// first run.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // A new store over the same directory, as in the next run of the program.
    void restart()
    {
        // The old store has to be gone before a new one opens the same directory, so that two
        // never work on it at once.
        store.reset();
        auto created = KeyValueStore::create(data_directory, events, [this](std::string_view line) {
            std::lock_guard const guard(log_lock);
            log_lines.emplace_back(line);
        });
        // Leaves only restart() on failure, and `store` is then null.
        ASSERT_TRUE(created.is_ok()) << created.error().message;
        store = created.release_value();
    }

    // Runs an operation that should succeed. On an error it marks the test as failed and answers a
    // marker text, so the test can go on to its other checks.
    Json ok(Operation operation, Request const& request)
    {
        auto result = store->run(operation, request);
        if (result.is_error()) {
            ADD_FAILURE() << static_cast<int>(operation) << " " << describe(request)
                          << " failed: " << result.error().message;
            return "<failed>";
        }
        return result.release_value();
    }

    // The counterpart of ok(): expects an error and answers its message, or an empty text when the
    // operation succeeded.
    std::string failure(Operation operation, Request const& request)
    {
        auto result = store->run(operation, request);
        if (result.is_ok()) {
            ADD_FAILURE() << static_cast<int>(operation) << " " << describe(request) << " succeeded with "
                          << result.value().dump();
            return {};
        }
        return result.error().message;
    }

    // Takes the lines logged since the last call and clears them.
    std::vector<std::string> logged()
    {
        std::lock_guard const guard(log_lock);
        return std::exchange(log_lines, {});
    }

    std::filesystem::path file(std::string_view path = "main.data") const { return data_directory / path; }

    // Declared first because the two paths below are computed from it, and so destroyed last,
    // after the store has let go of its files.
    quorvel::testing_support::TempFolder m_root_folder{ "quorvel-store" };
    std::filesystem::path root = m_root_folder.path();
    std::filesystem::path data_directory = root / "data";
    RecordingEmitter events;
    std::mutex log_lock;
    std::vector<std::string> log_lines;
    // Declared last so that it is destroyed first: the store is given `events` and a callback that
    // uses `log_lock` and `log_lines`, which must outlive it.
    std::unique_ptr<KeyValueStore> store;
};

} // namespace quorvel::store::testing_support
