/*
 * Builds the host's settings on first use from build constants and fixed window values, then hands
 * out the same constant object on later calls.
 */
#include "config/context.h"

#include "config/build_settings.h"

namespace quorvel::config {

namespace {

GeneratedContext make_context()
{
    // Static because the context keeps a bare pointer to it, which must stay valid after this
    // function returns.
    static EmbeddedAssets const assets;

    GeneratedContext context;
    context.package = PackageInfo{ std::string(build::product_name), std::string(build::version) };
    context.bundle_id = std::string(build::bundle_id);

    platform::WindowConfig main;
    main.label = "main";
    main.title = "Quorvel";
    main.url = std::string(asset_origin) + "/index.html";
    main.width = 450;
    main.height = 600;
    context.windows.push_back(main);

    // These aggregates are filled by position, so reordering the fields of TraySettings or
    // UpdateSettings can silently swap the flags.
    context.tray = TraySettings{ embedded_tray_image(), true, false };
    context.updater = UpdateSettings{ true, true, { std::string(build::update_endpoint) },
        std::string(build::update_public_key), build::update_max_bytes };
    context.assets = &assets;
    return context;
}

} // namespace

GeneratedContext const& generated_context()
{
    // Initialised once even if several threads make the first call together.
    static GeneratedContext const context = make_context();
    return context;
}

} // namespace quorvel::config
