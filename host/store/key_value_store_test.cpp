/*
 * Checks the key-value store from the outside: what each operation returns, which change events it
 * emits, and what reaches the disk. Most tests use the `StoreTest` fixture, whose store works on
 * `main.data` unless a path is given and whose emitter records events until `take` collects them.
 * The suite names are aliases of that fixture, so they only group the tests. Two tests create a
 * store themselves, because they need a data directory that is empty or relative. The last one
 * runs several threads against one store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "testing/store/store_test_fixture.h"
#include "testing/temp_folder.h"

namespace quorvel::store {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testing_support::Operation;
using testing_support::path_only;
using testing_support::RecordedEvent;
using testing_support::Request;
using testing_support::StoreTest;
using testing_support::with_key;
using testing_support::with_value;

// Compares JSON as text, which also makes the order of object members count.
std::vector<std::string> dumps_of(Json const& array)
{
    std::vector<std::string> texts;
    for (auto const& element : array)
        texts.push_back(element.dump());
    return texts;
}

// Keeps only the payloads; a test that cares for the event's name or window label looks at the
// events themselves.
std::vector<std::string> dumps_of(std::vector<RecordedEvent> const& events)
{
    std::vector<std::string> texts;
    texts.reserve(events.size());
    for (auto const& event : events)
        texts.push_back(event.payload.dump());
    return texts;
}

using StoreOperations = StoreTest;

TEST_F(StoreOperations, ValueIsReadBackUntilDeleted)
{
    EXPECT_EQ(ok(Operation::Set, with_value("a", Json::parse(R"({"z":1,"y":[true,null]})"))), Json());
    // "z" comes before "y" in the text, so this also shows that members keep the order they were
    // set in.
    EXPECT_EQ(ok(Operation::Get, with_key("a")).dump(), R"({"z":1,"y":[true,null]})");
    EXPECT_EQ(ok(Operation::Has, with_key("a")), true);
    EXPECT_EQ(ok(Operation::Get, with_key("b")), Json());
    EXPECT_EQ(ok(Operation::Has, with_key("b")), false);

    EXPECT_EQ(ok(Operation::Delete, with_key("a")), true);
    // The second delete finds nothing left, which is a false result and not an error.
    EXPECT_EQ(ok(Operation::Delete, with_key("a")), false);
    EXPECT_EQ(ok(Operation::Has, with_key("a")), false);
    EXPECT_EQ(ok(Operation::Get, with_key("a")), Json());
}

TEST_F(StoreOperations, StoredNullIsToldApartFromAbsentOnlyByHas)
{
    ok(Operation::Set, with_value("a", nullptr));
    EXPECT_EQ(ok(Operation::Get, with_key("a")), Json());
    EXPECT_EQ(ok(Operation::Has, with_key("a")), true);
    // A stored null counts as an entry, so the length is 1 and not 0.
    EXPECT_EQ(ok(Operation::Length, path_only()), 1);
}

TEST_F(StoreOperations, ListingsAgreeWithEachOther)
{
    ok(Operation::Set, with_value("b", 2));
    ok(Operation::Set, with_value("a", Json::parse(R"({"x":[1]})")));
    // Setting "b" again replaces its value: the listings below hold 3 and not 2, and the length
    // stays 2.
    ok(Operation::Set, with_value("b", 3));

    auto const keys = ok(Operation::Keys, path_only());
    auto const values = ok(Operation::Values, path_only());
    auto const entries = ok(Operation::Entries, path_only());
    // No order of the keys is promised here, only that the three listings share the same one,
    // which the loop at the end checks.
    EXPECT_THAT(dumps_of(keys), UnorderedElementsAre(R"("a")", R"("b")"));
    EXPECT_THAT(dumps_of(values), UnorderedElementsAre("3", R"({"x":[1]})"));
    EXPECT_EQ(ok(Operation::Length, path_only()), 2);
    ASSERT_EQ(entries.size(), 2U);
    for (size_t index = 0; index < entries.size(); ++index)
        EXPECT_EQ(entries[index], Json::array({ keys[index], values[index] }));
}

TEST_F(StoreOperations, StoresAreKeptApartByPath)
{
    ok(Operation::Set, with_value("a", 1));
    ok(Operation::Set, with_value("a", 2, "profiles/work.data"));
    EXPECT_EQ(ok(Operation::Get, with_key("a")), 1);
    EXPECT_EQ(ok(Operation::Get, with_key("a", "profiles/work.data")), 2);
    // A path used for the first time opens an empty store and does not see the keys of the others.
    EXPECT_EQ(ok(Operation::Has, with_key("a", "other.data")), false);
}

using StoreEvents = StoreTest;

TEST_F(StoreEvents, SetEmitsEveryTimeEvenForTheSameValue)
{
    ok(Operation::Set, with_value("a", 1));
    ok(Operation::Set, with_value("a", 1));

    auto const emitted = events.take();
    // Two equal sets give two events: the store does not compare the new value with the old one.
    ASSERT_EQ(emitted.size(), 2U);
    for (auto const& event : emitted) {
        EXPECT_EQ(event.name, "store://change");
        EXPECT_EQ(event.window_label, std::nullopt);
        EXPECT_EQ(event.payload.dump(), R"({"path":"main.data","key":"a","value":1})");
    }
}

TEST_F(StoreEvents, DeleteEmitsOnlyWhenTheKeyWasPresent)
{
    EXPECT_EQ(ok(Operation::Delete, with_key("a")), false);
    EXPECT_THAT(events.take(), IsEmpty());

    ok(Operation::Set, with_value("a", "x"));
    // Drops the event of the set, so that the check below sees only the delete.
    events.take();
    ok(Operation::Delete, with_key("a"));
    EXPECT_THAT(dumps_of(events.take()), testing::ElementsAre(R"({"path":"main.data","key":"a","value":null})"));
}

TEST_F(StoreEvents, ClearAndResetEmitNullForEveryKey)
{
    // Both operations run through the same steps, since no store has defaults to go back to.
    for (auto command : { Operation::Clear, Operation::Reset }) {
        SCOPED_TRACE(static_cast<int>(command));
        ok(Operation::Set, with_value("a", 1));
        ok(Operation::Set, with_value("b", Json::array({ 2 })));
        events.take();

        EXPECT_EQ(ok(command, path_only()), Json());
        EXPECT_THAT(dumps_of(events.take()),
            UnorderedElementsAre(
                R"({"path":"main.data","key":"a","value":null})", R"({"path":"main.data","key":"b","value":null})"));
        EXPECT_EQ(ok(Operation::Length, path_only()), 0);
        // Clearing an empty store succeeds and has no key to announce.
        EXPECT_EQ(ok(Operation::Clear, path_only()), Json());
        EXPECT_THAT(events.take(), IsEmpty());
    }
}

TEST_F(StoreEvents, ReadingAndFileOperationsEmitNothing)
{
    ok(Operation::Set, with_value("a", 1));
    // Gives the `Load` below a file to read; without one it would fail.
    ok(Operation::Save, path_only());
    events.take();

    // Load and Save stand beside the reading operations because neither announces anything, though
    // Load can change entries.
    for (auto const& [command, arguments] : std::vector<std::pair<Operation, Request>>{
             { Operation::Get, with_key("a") }, { Operation::Has, with_key("a") }, { Operation::Keys, path_only() },
             { Operation::Values, path_only() }, { Operation::Entries, path_only() },
             { Operation::Length, path_only() }, { Operation::Load, path_only() }, { Operation::Save, path_only() } })
        ok(command, arguments);
    EXPECT_THAT(events.take(), IsEmpty());
}

TEST_F(StoreEvents, FailedEmitFailsTheOperationWithItsText)
{
    for (auto const& [command, arguments] :
        std::vector<std::pair<Operation, Request>>{ { Operation::Set, with_value("b", 2) },
            { Operation::Delete, with_key("a") }, { Operation::Clear, path_only() } }) {
        SCOPED_TRACE(static_cast<int>(command));
        // Each round needs a store that holds just "a", whatever the failed operation before it
        // left behind: a failed delete has already removed its key.
        restart();
        ok(Operation::Set, with_value("a", 1));
        // Set only after the preparing `Set`, which emits an event too and would fail with it.
        events.fail_with("window main is gone");
        EXPECT_EQ(failure(command, arguments), "window main is gone");
        // Lets emits succeed again, as the next round's `Set` requires.
        events.fail_with(std::nullopt);
    }
}

TEST(StoreWithoutDataDirectory, EveryOperationFailsAndNoFileIsWritten)
{
    quorvel::testing_support::TempFolder const temp("quorvel-store-cwd");
    auto const& folder = temp.path();
    auto const previous = std::filesystem::current_path();
    // A store without a data directory could only write relative to the working directory.
    // Pointing that at an empty folder makes any stray file show up in the `is_empty` check.
    std::filesystem::current_path(folder);

    testing_support::RecordingEmitter events;
    // Creation succeeds with an empty directory; the error comes with each operation. The empty
    // log sink is accepted as well.
    auto store = KeyValueStore::create({}, events, {}).release_value();
    for (auto const& [command, arguments] :
        std::vector<std::pair<Operation, Request>>{ { Operation::Set, with_value("a", 1) },
            { Operation::Get, with_key("a") }, { Operation::Save, path_only() } }) {
        auto const result = store->run(command, arguments);
        ASSERT_TRUE(result.is_error()) << static_cast<int>(command);
        EXPECT_THAT(result.error().message, HasSubstr("home directory")) << static_cast<int>(command);
    }
    std::ostringstream errors;
    // No operation got as far as opening a store, so there is nothing to save and no line to
    // report.
    store->save_all(errors);

    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(errors.str(), "");
}

TEST(StoreCreation, RelativeDataDirectoryIsRefused)
{
    testing_support::RecordingEmitter events;
    // Refused at creation, unlike the empty directory, and the message names the path.
    auto const created = KeyValueStore::create("relative/data", events, {});
    ASSERT_TRUE(created.is_error());
    EXPECT_THAT(created.error().message, HasSubstr("relative/data"));
}

using StoreShutdown = StoreTest;

TEST_F(StoreShutdown, SaveAllWritesEveryStoreAndReportsEachFailure)
{
    // A plain file named "blocked" makes "blocked/inner.data" impossible to write, whatever rights
    // the user running the test has.
    testing_support::write_text(file("blocked"), "a plain file where a folder is needed");
    ok(Operation::Set, with_value("a", 1));
    // Succeeds all the same, because a set touches only memory and a failed first load merely
    // leaves the store empty.
    ok(Operation::Set, with_value("b", 2, "blocked/inner.data"));

    std::ostringstream errors;
    store->save_all(errors);

    // Stores are saved in the order of their paths, and "blocked/inner.data" sorts before
    // "main.data". The file written below thus proves that the loop went on after the failure.
    EXPECT_EQ(errors.str(), "failed to save store blocked/inner.data with error Not a directory\n");
    EXPECT_EQ(testing_support::read_text(file()), R"({"a":1})");
}

using StoreConcurrency = StoreTest;

TEST_F(StoreConcurrency, ParallelRequestsAllTakeEffect)
{
    constexpr int thread_count = 4;
    constexpr int rounds = 60;
    // Written by all threads, so it must be atomic; it is checked once they have been joined.
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    for (int thread = 0; thread < thread_count; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < rounds; ++round) {
                // Even rounds use one store and odd rounds the other, 30 each per thread. Key
                // "2-17" comes from thread 2 in round 17 and goes to `second.data`; no two sets
                // share a key.
                auto const path = round % 2 == 0 ? "main.data" : "second.data";
                auto const key = std::to_string(thread) + "-" + std::to_string(round);
                auto const set = store->run(Operation::Set, with_value(key, round, path));
                auto const got = store->run(Operation::Get, with_key(key, path));
                auto const saved
                    = round % 10 == 0 ? store->run(Operation::Save, path_only(path)) : Result<Json>(Json());
                // Lists the store while other threads add to it. Only success is checked, as the
                // number of keys at that moment is open.
                auto const listed = store->run(Operation::Keys, path_only(path));
                if (!set || !got || got.value() != round || !saved || !listed)
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(mismatches, 0);
    // Only the sets emit: 4 threads times 60 rounds make 240 events, and each store ends up with
    // 120 keys.
    EXPECT_EQ(events.take().size(), static_cast<size_t>(thread_count * rounds));
    EXPECT_EQ(ok(Operation::Length, path_only("main.data")), thread_count * rounds / 2);
    EXPECT_EQ(ok(Operation::Length, path_only("second.data")), thread_count * rounds / 2);

    // Saves during the run stop at round 50, so later keys may not be in the file yet. This one
    // writes all 120 before the restart reads them back.
    ok(Operation::Save, path_only("main.data"));
    restart();
    EXPECT_EQ(ok(Operation::Length, path_only("main.data")), thread_count * rounds / 2);
}

} // namespace
} // namespace quorvel::store
