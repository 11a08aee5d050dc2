#pragma once

#include <string_view>

namespace quorvel::bridge {

// The page's half of the bridge (client/host/runtime), built into one minified script at build
// time. It expects `__quorvelStartup` ({pageKey, windowLabels, windowLabel}) in scope; see
// HostServices::startup_script.
std::string_view page_runtime_script();

} // namespace quorvel::bridge
