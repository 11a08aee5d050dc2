#include "bridge/host_services.h"
#include "bridge/page_runtime_script.h"

namespace quorvel::bridge {

// Runs in the page before any of its own code: the page runtime (client/host/runtime), given the page
// key and the window labels as the argument of a function nothing else can reach, so the key lives
// only in that closure.
std::string HostServices::startup_script(std::string const& window_label) const
{
    Json labels = Json::array();
    for (auto const* window : m_windows)
        labels.push_back(window->label());
    if (labels.empty())
        labels.push_back(window_label);
    Json config = { { "pageKey", m_options.page_key }, { "windowLabels", labels }, { "windowLabel", window_label } };

    auto runtime = page_runtime_script();
    std::string script;
    script.reserve(runtime.size() + 256);
    script += "(function (__quorvelStartup) {\n\"use strict\";\n";
    script += runtime;
    script += "\n})(";
    script += config.dump();
    script += ");\n";
    return script;
}

} // namespace quorvel::bridge
