#include "config/context.h"

#include "config/build_settings.h"

namespace quorvel::config {

namespace {

GeneratedContext make_context()
{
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

    context.tray = TraySettings{ embedded_tray_image() };
    // An empty endpoint (a distribution's build) is no endpoint at all.
    std::vector<std::string> endpoints;
    if (!build::update_endpoint.empty())
        endpoints.emplace_back(build::update_endpoint);
    context.updater
        = UpdateSettings{ std::move(endpoints), std::string(build::update_public_key), build::update_max_bytes };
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
