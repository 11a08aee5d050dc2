#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace quorvel::platform {

// The document in a view's main frame, as the view's load events tell it. Its address is taken
// when a load commits: the view's own address already names a load that has only started, while
// the outgoing document still runs. From a load's start until its commit, that document is on its
// way out and counts as no page at all.
class CommittedPage {
public:
    void load_started() { m_replacing = true; }
    void load_committed(std::string url)
    {
        m_url = std::move(url);
        m_replacing = false;
    }
    // Also after a load that failed before its commit: then the document on view stays.
    void load_finished() { m_replacing = false; }
    // The page's process went away: no document is left until a load commits one.
    void process_gone()
    {
        m_url.clear();
        m_replacing = false;
    }

    // The address a message from the view is judged by: none while the document is being replaced.
    std::string sender_url() const { return m_replacing ? std::string() : m_url; }
    // Whether the document is a page of `origin`, there to stay: where the host's scripts may run.
    bool is_page_of(std::string_view origin) const { return platform::is_page_of(origin, sender_url()); }

private:
    std::string m_url;
    bool m_replacing = false;
};

} // namespace quorvel::platform
