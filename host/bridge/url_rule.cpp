#include "bridge/url_rule.h"

#include <regex>
#include <string>

namespace quorvel::bridge {

bool url_may_be_opened(std::string_view url)
{
    static std::regex const rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), rule);
}

} // namespace quorvel::bridge
