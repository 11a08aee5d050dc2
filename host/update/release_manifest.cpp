/*
 * Turns the JSON text of a release manifest into a ReleaseManifest and picks the archive for one
 * target out of it. parse_release_manifest reads the version first, then the notes and date, then
 * the archives, and stops at the first field it can't accept. Its fields go through optional_text,
 * which keeps an absent field apart from one of the wrong type. The parser fills either platforms
 * or top_level, not both, and asset_for relies on that split when it looks up a key in the form
 * target_key builds.
 */
#include "update/release_manifest.h"

#include "base/json.h"
#include "update/rfc3339.h"

namespace quorvel::update {
namespace {

Error invalid(std::string const& why)
{
    return Error::from("Invalid release manifest: " + why);
}

// Treats a JSON null like a missing field. The contains test must come first, because operator[]
// on a const object requires the key to exist.
bool present(Json const& object, char const* name)
{
    return object.contains(name) && !object[name].is_null();
}

// Has three outcomes: an empty optional when the field is absent or null, the text when it is a
// string, and an error for any other type. Callers decide whether absence is acceptable.
Result<std::optional<std::string>> optional_text(Json const& object, char const* name)
{
    if (!present(object, name))
        return std::optional<std::string>();
    if (!object[name].is_string())
        return invalid(std::string("\"") + name + "\" must be a string");
    return std::optional<std::string>(object[name].get<std::string>());
}

// The where text names the object in error messages, so a bad entry among several platforms can be
// found.
Result<ReleaseAsset> parse_asset(Json const& object, std::string const& where)
{
    if (!object.is_object())
        return invalid(where + " must be an object");
    auto url = TRY(optional_text(object, "url"));
    auto signature = TRY(optional_text(object, "signature"));
    if (!url || !signature)
        return invalid(where + " needs both \"url\" and \"signature\"");
    return ReleaseAsset{ std::move(*url), std::move(*signature) };
}

} // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text)
{
    // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
    // before the value is used.
    auto json = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        return invalid("not JSON");
    if (!json.is_object())
        return invalid("not a JSON object");

    ReleaseManifest manifest;
    // The name field is consulted only when version is absent or null. A version that is present
    // but unparsable is an error, so {"version": "bad", "name": "1.0.0"} does not fall back to
    // 1.0.0.
    auto version_text = TRY(optional_text(json, present(json, "version") ? "version" : "name"));
    if (!version_text)
        return invalid("\"version\" is missing");
    auto version = parse_semantic_version(*version_text);
    if (version.is_error())
        return invalid(version.error().message);
    manifest.version = version.release_value();

    manifest.notes = TRY(optional_text(json, "notes"));
    manifest.pub_date = TRY(optional_text(json, "pub_date"));
    if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date))
        return invalid("\"pub_date\" is not an RFC 3339 date-time");

    // A null platforms falls to the else branch, while an empty object stays here and stores an
    // empty map. asset_for then reports no entry for the target rather than an error.
    if (present(json, "platforms")) {
        auto const& platforms = json["platforms"];
        if (!platforms.is_object())
            return invalid("\"platforms\" must be an object");
        std::map<std::string, ReleaseAsset> assets;
        // One malformed entry refuses the whole manifest, even if it belongs to a platform other
        // than the caller's.
        for (auto const& [key, entry] : platforms.items())
            assets[key] = TRY(parse_asset(entry, "platform \"" + key + "\""));
        manifest.platforms = std::move(assets);
    } else {
        // Without platforms, url and signature sit beside version, so the manifest object itself
        // is parsed as the asset.
        manifest.top_level = TRY(parse_asset(json, "the manifest without \"platforms\""));
    }
    return manifest;
}

// An empty optional means the manifest has platforms but none for this target. An error means it
// holds no archive at all, which parse_release_manifest never returns but a default-constructed
// manifest does.
Result<std::optional<ReleaseAsset>> asset_for(ReleaseManifest const& manifest, std::string_view target)
{
    if (manifest.platforms) {
        auto found = manifest.platforms->find(std::string(target));
        if (found == manifest.platforms->end())
            return std::optional<ReleaseAsset>();
        return std::optional<ReleaseAsset>(found->second);
    }
    if (!manifest.top_level)
        return Error::from("Release manifest names no archive");
    return std::optional<ReleaseAsset>(manifest.top_level);
}

// The parts are chosen by the preprocessor, so the key describes the build and not the processor
// it runs on: a 32-bit x86 build on 64-bit Windows still yields "windows-i686".
std::string target_key()
{
#if defined(__APPLE__)
    std::string os = "darwin";
#elif defined(__linux__)
    std::string os = "linux";
#elif defined(_WIN32)
    std::string os = "windows";
#else
#error "Unknown operating system for the update target key"
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
    char const* arch = "aarch64";
#elif defined(__x86_64__) || defined(_M_X64)
    char const* arch = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    char const* arch = "i686";
#elif defined(__arm__)
    char const* arch = "armv7";
#else
#error "Unknown processor for the update target key"
#endif
    return os + "-" + arch;
}

} // namespace quorvel::update
