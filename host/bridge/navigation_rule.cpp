/*
 * Decides by two checks in order: an address that would pass both is shown, because the origin
 * check returns first; one failing both is refused.
 */
#include "bridge/navigation_rule.h"

#include "bridge/url_rule.h"

namespace quorvel::bridge {

platform::Navigation navigation_for(std::string_view url, std::string_view page_origin)
{
    if (platform::is_page_of(page_origin, url))
        return platform::Navigation::Show;
    if (url_may_be_opened(url))
        return platform::Navigation::OpenOutside;
    return platform::Navigation::Refuse;
}

} // namespace quorvel::bridge
