#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace quorvel::platform {

// What a start of the program asks for. A start while another instance of the same user
// runs hands the request to that instance and ends.
enum class LaunchRequest {
    // Show the window (a plain start).
    Show,
    // Run the capture as a press of the registered shortcut would (`quorvel --capture`).
    Capture,
    // Start with the tray only, as at login (`quorvel --background`); a running instance is left
    // as it is.
    Background,
    // Run instant action `action` (`quorvel --action <n>`) without showing the window; a first
    // start starts in the background.
    Action,
};

struct GtkPlatformOptions {
    std::string application_name;
    std::string application_version;
    std::string bundle_id;
    // Lets WebKitWebDriver drive the window; only the automation test build sets it.
    bool automation = false;
    LaunchRequest request = LaunchRequest::Show;
    // The instant action's number, from 1, for LaunchRequest::Action.
    int action = 0;
    // Whether a later automation start may take the running instance's place; only the
    // automation test build sets it, since the new holder of the name receives every later start.
    bool replaceable = false;
};

struct GtkPlatformStart {
    // Null when the request went to the instance already running: nothing is left to do.
    std::unique_ptr<Platform> platform;
};

// GTK 3, WebKitGTK 4.1 and AppIndicator. Call on the thread that will run the loop.
Result<GtkPlatformStart> create_gtk_platform(int& argc, char**& argv, GtkPlatformOptions options);

} // namespace quorvel::platform
