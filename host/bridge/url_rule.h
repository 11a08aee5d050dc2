#pragma once

#include <string_view>

namespace quorvel::bridge {

// URLs the page may hand to the system opener: mail, phone and web addresses whose
// first character after the scheme is a letter, digit or "_".
bool url_may_be_opened(std::string_view url);

} // namespace quorvel::bridge
