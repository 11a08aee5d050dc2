#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace quorvel::platform {

struct GtkPlatformOptions {
    std::string application_name;
    std::string application_version;
    std::string bundle_id;
    // Lets WebKitWebDriver drive the window; only the automation test build sets it.
    bool automation = false;
};

// GTK 3, WebKitGTK 4.1 and AppIndicator. Call on the thread that will run the loop.
Result<std::unique_ptr<Platform>> create_gtk_platform(int& argc, char**& argv, GtkPlatformOptions options);

} // namespace quorvel::platform
