// In-process costs of two host paths the page waits on:
//   - the embedded asset handler answering "/", the main script and a path it does not have
//     (which falls back to the page shell after three lookups), as the app's window asks: the
//     handler keeps the page's text decoded after its first request; and the main script decoded
//     from Brotli, as that first request pays it;
//   - one store "set" + "save" of a settings envelope of about 300 bytes, beside one write + fsync
//     of a file of the same size in the same folder (the floor any durable save pays).
// The folder for the store's files is $QUORVEL_BENCH_DIR (default: ./bench-io); it should be on the
// disk the data directory lives on, since fsync on a tmpfs costs nothing.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "base/events.h"
#include "base/json.h"
#include "config/asset_handler.h"
#include "config/asset_source.h"
#include "config/context.h"
#include "store/key_value_store.h"

namespace {

using namespace quorvel;

config::EmbeddedAssets const assets;
config::AssetOrigin const origin{ std::string(config::asset_origin) };

// The hashed name of the client's script, as the built page shell names it.
std::string main_script_url()
{
    auto shell = assets.get("/index.html");
    if (!shell || !*shell)
        return {};
    auto const& bytes = (*shell).value();
    std::string const text(bytes.begin(), bytes.end());
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"re(src="(/assets/[^"]+\.js)")re")))
        return {};
    return std::string(config::asset_origin) + match[1].str();
}

enum class Decoding { Kept, EveryRequest };

void serve(benchmark::State& state, std::string const& url, Decoding decoding = Decoding::Kept)
{
    if (url.empty()) {
        state.SkipWithError("the page shell names no script");
        return;
    }
    std::ostringstream diagnostics;
    config::AssetHandler handler(assets, origin);
    std::size_t bytes = 0;
    for (auto _ : state) {
        diagnostics.str({});
        auto response = decoding == Decoding::Kept ? handler.serve(url, diagnostics)
                                                   : config::serve_asset(url, assets, origin, diagnostics);
        if (!response) {
            state.SkipWithError(response.error().message.c_str());
            return;
        }
        bytes = response.value().body->size();
        benchmark::DoNotOptimize(response.value().body->data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ServeRoot(benchmark::State& state)
{
    serve(state, std::string(config::asset_origin) + "/");
}
BENCHMARK(BM_ServeRoot);

void BM_ServeMainScript(benchmark::State& state)
{
    serve(state, main_script_url());
}
BENCHMARK(BM_ServeMainScript);

void BM_ServeMainScriptDecoded(benchmark::State& state)
{
    serve(state, main_script_url(), Decoding::EveryRequest);
}
BENCHMARK(BM_ServeMainScriptDecoded);

void BM_ServeMissingPath(benchmark::State& state)
{
    serve(state, std::string(config::asset_origin) + "/no/such/route");
}
BENCHMARK(BM_ServeMissingPath);

std::filesystem::path io_folder()
{
    char const* named = std::getenv("QUORVEL_BENCH_DIR");
    std::filesystem::path folder = named != nullptr && *named != '\0' ? named : "bench-io";
    std::filesystem::create_directories(folder);
    return std::filesystem::absolute(folder); // the store takes only an absolute data directory
}

// The bench has no page to tell about changes.
class NoEvents final : public EventEmitter {
public:
    Result<void> emit(std::string_view, std::optional<std::string>, Json) override { return {}; }
};

Json settings_envelope(int counter)
{
    return Json{
        { "state",
            {
                { "theme", "dark" },
                { "style", "professional" },
                { "language", "en-GB" },
                { "shortcut", "Shift+Ctrl+I" },
                { "launchAtLogin", true },
                { "showWalkthrough", false },
                { "copyResult", true },
                { "historyLimit", 50 },
                { "lastRewriteId", "c1b7e2a4-4f8e-4a53-9d7e-2b1f0a6c9e11" },
                { "windowPosition", { { "x", 1240 }, { "y", 32 } } },
                { "saves", counter },
            } },
        { "version", 1 },
    };
}

void BM_StoreSetAndSave(benchmark::State& state)
{
    auto const folder = io_folder() / "store";
    std::filesystem::remove_all(folder);
    NoEvents events;
    auto store = store::KeyValueStore::create(folder, events, [](std::string_view) {});
    if (!store) {
        state.SkipWithError(store.error().message.c_str());
        return;
    }
    auto const size = settings_envelope(100000).dump().size();
    if (size < 250 || size > 350) {
        state.SkipWithError("the settings envelope is not about 300 bytes");
        return;
    }
    int counter = 100000;
    for (auto _ : state) {
        using Operation = store::KeyValueStore::Operation;
        auto set = store.value()->run(Operation::Set,
            store::KeyValueStore::Request{ "main.data", "quorvel-settings", settings_envelope(++counter) });
        auto saved = store.value()->run(Operation::Save, store::KeyValueStore::Request{ "main.data", {}, {} });
        if (!set || !saved) {
            state.SkipWithError((set ? saved.error() : set.error()).message.c_str());
            return;
        }
    }
    state.counters["value_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_StoreSetAndSave)->Unit(benchmark::kMicrosecond);

void BM_WriteAndFsync(benchmark::State& state)
{
    auto const file = io_folder() / "plain.data";
    int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::string bytes = settings_envelope(100000).dump();
    for (auto _ : state) {
        bytes.back() = bytes.back() == '}' ? ' ' : '}'; // a real change each time
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
            state.SkipWithError("write or fsync failed");
            break;
        }
    }
    ::close(fd);
    state.counters["value_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteAndFsync)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
