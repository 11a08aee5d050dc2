#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/asset_source.h"
#include "config/tray_image.h"
#include "platform/platform.h"

namespace quorvel::config {

struct PackageInfo {
    std::string name;
    std::string version;
};

struct TraySettings {
    TrayImage image;
};

// No switch turns the updater or its dialogs off: a build without an endpoint or a public key does
// not update itself (app/update_start.h).
struct UpdateSettings {
    std::vector<std::string> endpoints;
    std::string public_key;
    std::uint64_t max_download_bytes = 0; // the largest manifest or archive the check fetches
};

// Everything the host knows about itself, generated when the program is built.
struct GeneratedContext {
    PackageInfo package;
    std::string bundle_id;
    std::vector<platform::WindowConfig> windows;
    TraySettings tray;
    UpdateSettings updater;
    AssetSource const* assets = nullptr;
};

// The custom scheme the window's page is served from; its origin is "<scheme>://localhost".
inline constexpr std::string_view asset_scheme = "quorvel";
inline constexpr std::string_view asset_origin = "quorvel://localhost";

GeneratedContext const& generated_context();

} // namespace quorvel::config
