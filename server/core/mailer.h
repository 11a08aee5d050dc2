#pragma once

#include "base/result.h"
#include "core/server_context.h"

#include <cstdint>
#include <string>

namespace quorvel::server {

// The text of a magic-link mail, headers and all, with CRLF line ends.
std::string magic_link_mail(std::string const& from, std::string const& to, std::string const& link, std::int64_t now,
    std::string const& message_id);

// libcurl's CURLOPT_USE_SSL for `settings`: TLS required (smtps://, or STARTTLS on smtp://), except
// to a relay on this machine, where it is only tried.
long smtp_use_ssl(SmtpSettings const& settings);

// Hands one mail to the SMTP server of `settings` over TLS as smtp_use_ssl says. Errors never carry
// the password.
Result<void> send_mail_over_smtp(SmtpSettings const& settings, std::string const& to, std::string const& mail);

} // namespace quorvel::server
