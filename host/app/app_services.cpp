/*
 * Binds operation names the page can call to the key-value store, the loopback sign-in service and
 * the platform. The register functions add lambdas to the handler table, and these turn the page's
 * typed arguments into service calls and pass back a value or an error. HostApp::create runs them
 * before check_handlers, so that a name without a handler stops the start. The lambdas hold plain
 * pointers or references, so the services must outlive the table's last call.
 */
#include "app/app_services.h"

namespace quorvel::app {

namespace {

using bridge::Caller;
using Operation = store::KeyValueStore::Operation;
using Request = store::KeyValueStore::Request;

} // namespace

void register_store(bridge::Handlers& handlers, store::KeyValueStore& store)
{
    auto* kv = &store;
    handlers.add("store|set", [kv](Caller const&, std::string path, std::string key, Json value) -> Result<void> {
        TRY(kv->run(Operation::Set, Request{ std::move(path), std::move(key), std::move(value) }));
        return {};
    });
    handlers.add("store|get", [kv](Caller const&, std::string path, std::string key) {
        return kv->run(Operation::Get, Request{ std::move(path), std::move(key), {} });
    });
    // One body serves both names: "store|delete" runs with Operation::Delete. The operation is
    // copied into the lambda because the loop variable is gone by the time the page calls.
    for (auto [name, operation] :
        { std::pair{ "store|has", Operation::Has }, std::pair{ "store|delete", Operation::Delete } })
        handlers.add(
            name, [kv, operation = operation](Caller const&, std::string path, std::string key) -> Result<bool> {
                // TRY returns early with the store's error, so the conversion to bool only meets a
                // successful result.
                return TRY(kv->run(operation, Request{ std::move(path), std::move(key), {} })).get<bool>();
            });
    // These act on a whole path, so key and value stay empty and the result of a successful run is
    // dropped.
    for (auto [name, operation] :
        { std::pair{ "store|clear", Operation::Clear }, std::pair{ "store|reset", Operation::Reset },
            std::pair{ "store|load", Operation::Load }, std::pair{ "store|save", Operation::Save } })
        handlers.add(name, [kv, operation = operation](Caller const&, std::string path) -> Result<void> {
            TRY(kv->run(operation, Request{ std::move(path), {}, {} }));
            return {};
        });
    handlers.add("store|keys", [kv](Caller const&, std::string path) -> Result<std::vector<std::string>> {
        return TRY(kv->run(Operation::Keys, Request{ std::move(path), {}, {} })).get<std::vector<std::string>>();
    });
    handlers.add("store|values", [kv](Caller const&, std::string path) -> Result<bridge::JsonList> {
        return bridge::JsonList{ TRY(kv->run(Operation::Values, Request{ std::move(path), {}, {} })) };
    });
    handlers.add("store|entries", [kv](Caller const&, std::string path) -> Result<bridge::EntryList> {
        return bridge::EntryList{ TRY(kv->run(Operation::Entries, Request{ std::move(path), {}, {} })) };
    });
    handlers.add("store|length", [kv](Caller const&, std::string path) -> Result<std::size_t> {
        return TRY(kv->run(Operation::Length, Request{ std::move(path), {}, {} })).get<std::size_t>();
    });
}

void register_sign_in(bridge::Handlers& handlers, loopback::LoopbackService& loopback)
{
    handlers.add("oauth|start", [service = &loopback](Caller const& caller, std::optional<Json> const& config) {
        return service->start(config, caller.window_label);
    });
    // The port goes on as the page's number, without narrowing here; cancel is static, so no
    // service is captured.
    handlers.add("oauth|cancel", [](Caller const&, double port) { return loopback::LoopbackService::cancel(port); });
}

// The page's "Start at login" switch: the desktop's autostart entry, read afresh every time, since
// the user may remove the file by hand.
void register_start_at_login(bridge::Handlers& handlers, platform::Platform& platform)
{
    handlers.add("autostart|get", [&platform](Caller const&) { return platform.starts_at_login(); });
    handlers.add("autostart|set", [&platform](Caller const&, bool enabled) -> Result<bool> {
        TRY(platform.set_starts_at_login(enabled));
        // Answers with the state read back, not the one requested; a failed change has already
        // returned above.
        return TRY(platform.starts_at_login());
    });
}

} // namespace quorvel::app
