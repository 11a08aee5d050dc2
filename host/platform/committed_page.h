#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace quorvel::platform {

// The document in a view's main frame, as the view's load events tell it. Its address is taken
// when a load commits: the view's own address already names a load that has only started, while
// the outgoing document still runs.
//
// Between a load's start and its commit a message may come from the outgoing document or from the
// incoming one, whose commit the view may not have told yet. Only when both are pages of the
// origin asked about (our page reloading, or going to another of our pages, as when it says what it
// leaves behind on "pagehide") does the message count as from that origin; otherwise it comes from
// no page at all.
class CommittedPage {
public:
    // `target`: the address the load asks for.
    void load_started(std::string target)
    {
        m_target = std::move(target);
        m_replacing = true;
    }
    void load_redirected(std::string target) { m_target = std::move(target); }
    void load_committed(std::string url)
    {
        m_url = std::move(url);
        m_target.clear();
        m_replacing = false;
    }
    // Also after a load that failed before its commit: then the document on view stays.
    void load_finished()
    {
        m_target.clear();
        m_replacing = false;
    }
    // The page's process went away: no document is left until a load commits one.
    void process_gone()
    {
        m_url.clear();
        m_target.clear();
        m_replacing = false;
    }

    // The address a message from the view is judged by, for pages of `origin`: the committed one,
    // or none while a load to or from anywhere else is under way.
    std::string sender_url(std::string_view origin) const
    {
        if (m_replacing && !(platform::is_page_of(origin, m_url) && platform::is_page_of(origin, m_target)))
            return {};
        return m_url;
    }
    // Whether the document there is a page of `origin`: where the host's scripts may run.
    bool is_page_of(std::string_view origin) const { return platform::is_page_of(origin, sender_url(origin)); }

private:
    std::string m_url;
    std::string m_target;
    bool m_replacing = false;
};

} // namespace quorvel::platform
