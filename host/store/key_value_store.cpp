/*
 * Runs the page's store operations against maps held in memory, one map for each store path. `run`
 * takes the lock, lets `open` find the store or load it from its file, and passes it to
 * `carry_out`, which does the work and emits the change events. Changes stay in memory until a
 * `Save` operation or `save_all` writes them. One lock covers all stores, so a slow file or event
 * holds up the others too.
 */
#include "store/key_value_store.h"

#include <utility>

#include "store/store_file.h"
#include "store/store_path.h"

namespace quorvel::store {

namespace {

using Operation = KeyValueStore::Operation;
using Request = KeyValueStore::Request;

constexpr std::string_view change_event = "store://change";

// A key in the file replaces the one in memory; keys the file lacks stay.
Result<void> load(std::filesystem::path const& file, Entries& entries)
{
    // The whole text is parsed before the first entry is merged, so an unreadable or damaged file
    // leaves `entries` as they were.
    auto const text = TRY(read_whole_file(file));
    auto loaded = TRY(deserialize_entries(text));
    for (auto& [key, value] : loaded)
        entries.insert_or_assign(key, std::move(value));
    return {};
}

Result<void> save(std::filesystem::path const& file, Entries const& entries)
{
    auto const bytes = TRY(serialize_entries(entries));
    return replace_file(file, bytes);
}

// A removed key is announced with a null value, the same payload as setting the key to null. The
// empty window label addresses every window.
Result<void> emit_change(EventEmitter& events, std::string const& path, std::string const& key, Json value)
{
    auto payload = Json::object();
    payload["path"] = path;
    payload["key"] = key;
    payload["value"] = std::move(value);
    return events.emit(change_event, std::nullopt, std::move(payload));
}

Result<Json> carry_out(Operation operation, Request const& request, std::filesystem::path const& file, Entries& entries,
    EventEmitter& events)
{
    switch (operation) {
    case Operation::Set:
        entries.insert_or_assign(request.key, request.value);
        // The entry is already stored at this point; if the emit fails, the operation reports an
        // error but the new value stays.
        TRY(emit_change(events, request.path, request.key, request.value));
        return Json();
    case Operation::Get: {
        auto const found = entries.find(request.key);
        // An absent key and a stored null both give null; `Has` tells them apart.
        return found == entries.end() ? Json() : found->second;
    }
    case Operation::Has:
        return Json(entries.contains(request.key));
    case Operation::Delete: {
        bool const removed = entries.erase(request.key) > 0;
        // Deleting an absent key changes nothing, so it emits nothing and returns false.
        if (removed)
            TRY(emit_change(events, request.path, request.key, nullptr));
        return Json(removed);
    }
    case Operation::Clear:
    case Operation::Reset: {
        // No store has defaults, so a reset empties it just like a clear.
        auto const removed = std::exchange(entries, {});
        // The store is already empty while the events go out. The first failing emit ends the
        // loop, so the keys after it are not announced, though they are gone.
        for (auto const& [key, value] : removed)
            TRY(emit_change(events, request.path, key, nullptr));
        return Json();
    }
    case Operation::Keys: {
        auto keys = Json::array();
        // `Keys`, `Values` and `Entries` walk the same map, so their results match index by index
        // while the store is unchanged.
        for (auto const& [key, value] : entries)
            keys.push_back(key);
        return keys;
    }
    case Operation::Values: {
        auto values = Json::array();
        for (auto const& [key, value] : entries)
            values.push_back(value);
        return values;
    }
    case Operation::Entries: {
        auto pairs = Json::array();
        for (auto const& [key, value] : entries)
            pairs.push_back(Json::array({ key, value }));
        return pairs;
    }
    case Operation::Length:
        return Json(entries.size());
    case Operation::Load:
        // Merges without an event, even where the file changes a value; unsaved keys that the file
        // lacks survive.
        TRY(load(file, entries));
        return Json();
    case Operation::Save:
        TRY(save(file, entries));
        return Json();
    }
    // Each case returns, so only a number outside the enum gets here.
    return Error::from("unknown store operation");
}

} // namespace

KeyValueStore::KeyValueStore(std::filesystem::path data_directory, EventEmitter& events, LogSink log)
    : m_data_directory(std::move(data_directory))
    , m_events(events)
    , m_log(std::move(log))
{
}

Result<std::unique_ptr<KeyValueStore>> KeyValueStore::create(
    std::filesystem::path data_directory, EventEmitter& events, LogSink log)
{
    // A relative directory would follow whatever the working directory happens to be.
    if (!data_directory.empty() && !data_directory.is_absolute())
        return Error::from("the application data directory must be absolute, not " + data_directory.string());
    // With a sink that does nothing in place of an empty one, `open` can call `m_log` unchecked.
    if (!log)
        log = [](std::string_view) {};
    // The constructor is private, which rules out `make_unique`.
    return std::unique_ptr<KeyValueStore>(new KeyValueStore(std::move(data_directory), events, std::move(log)));
}

Result<Json> KeyValueStore::run(Operation operation, Request const& request)
{
    std::lock_guard const guard(m_lock);
    auto* store = TRY(open(request.path));
    // The pointer is used under the same lock that `open` needs.
    return carry_out(operation, request, store->file, store->entries, m_events);
}

void KeyValueStore::save_all(std::ostream& errors)
{
    std::lock_guard const guard(m_lock);
    for (auto const& [path, store] : m_stores) {
        // A failed store is noted and the loop goes on, so one bad file does not cost the others
        // their data.
        auto const saved = save(store.file, store.entries);
        if (!saved)
            errors << "failed to save store " << path << " with error " << saved.error().message << '\n';
    }
}

// The caller must hold `m_lock`; taking it here again would deadlock, as the mutex is not
// recursive.
Result<KeyValueStore::OpenStore*> KeyValueStore::open(std::string const& path)
{
    if (m_data_directory.empty())
        return Error::from("the key-value store has no folder: the home directory could not be determined");
    // The file is read only on first use. The returned address stays good because map nodes do not
    // move and no store is erased.
    if (auto const found = m_stores.find(path); found != m_stores.end())
        return &found->second;

    // Resolved first: a path that is refused returns here, before any file is touched or a store
    // is added.
    OpenStore store{ TRY(resolve_store_path(m_data_directory, path)), {} };
    remove_stale_temporaries(store.file);
    // A missing or damaged file must not keep the page from starting; it begins empty instead.
    if (auto const loaded = load(store.file, store.entries); !loaded)
        m_log("Failed to load store " + path + " from disk: " + loaded.error().message
            + ". Falling back to default values.");
    return &m_stores.emplace(path, std::move(store)).first->second;
}

} // namespace quorvel::store
