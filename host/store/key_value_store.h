#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/events.h"
#include "base/json.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "store/store_format.h"

namespace quorvel::store {

// The page's key-value stores: each a JSON map bound to one file under the application data
// directory, named by its path relative to that directory. A store is opened (and its file loaded)
// on first use and stays open until the process ends; only "save" writes the file.
class KeyValueStore {
public:
    enum class Operation { Set, Get, Has, Delete, Clear, Reset, Keys, Values, Entries, Length, Load, Save };
    struct Request {
        std::string path;
        std::string key;
        Json value;
    };

    // An empty data directory means the home directory is unknown: every operation then fails
    // without touching any file.
    static Result<std::unique_ptr<KeyValueStore>> create(
        std::filesystem::path data_directory, EventEmitter& events, LogSink log);

    // Runs one operation on the store at `request.path`; `key` and `value` only where the
    // operation reads them. Safe to call from several threads; operations run one at a time.
    // Changes emit "store://change" to every window, so the emitter must not call back into the store.
    Result<Json> run(Operation operation, Request const& request);

    // At a normal end of the event loop: saves every open store and reports each failure as a line.
    void save_all(std::ostream& errors);

private:
    struct OpenStore {
        std::filesystem::path file;
        Entries entries;
    };

    KeyValueStore(std::filesystem::path data_directory, EventEmitter& events, LogSink log);

    Result<OpenStore*> open(std::string const& path);

    std::filesystem::path m_data_directory;
    EventEmitter& m_events;
    LogSink m_log;
    std::mutex m_lock; // over m_stores, held for a whole operation including file I/O and events
    std::map<std::string, OpenStore, std::less<>> m_stores;
};

} // namespace quorvel::store
