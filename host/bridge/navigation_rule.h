#pragma once

#include <string_view>

#include "platform/platform.h"

namespace quorvel::bridge {

// Where an address the window is asked to show goes: our own pages are shown; what the page could
// open through openUrl goes to the system opener instead of into the view; anything else
// (another host of our scheme, files, scripts, data, blank pages) is refused.
platform::Navigation navigation_for(std::string_view url, std::string_view page_origin);

} // namespace quorvel::bridge
