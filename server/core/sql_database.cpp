/*
 * Reads integers and text out of SqlValue variants without throwing on another type, and supplies
 * the shared refusals and the fault log.
 */
#include "core/sql_database.h"

#include <iostream>
#include <mutex>

namespace quorvel::server {

std::int64_t sql_int(SqlValue const& value, std::int64_t fallback)
{
    if (auto const* number = std::get_if<std::int64_t>(&value))
        return *number;
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. Null and text take the fallback.
    if (auto const* real = std::get_if<double>(&value))
        return static_cast<std::int64_t>(*real);
    return fallback;
}

std::string sql_text(SqlValue const& value)
{
    if (auto const* text = std::get_if<std::string>(&value))
        return *text;
    // Null and doubles fall through to the empty string.
    if (auto const* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    return {};
}

bool sql_is_null(SqlValue const& value)
{
    return std::holds_alternative<std::nullptr_t>(value);
}

Refusal database_unavailable()
{
    return Refusal{ 503, "database_unavailable", "The database is not reachable at the moment; try again shortly" };
}

Refusal database_failed()
{
    return Refusal{ 500, "unexpected_failure", "The server failed while answering this request" };
}

void report_database_fault(std::string_view what)
{
    // Shared by all callers, so faults reported from several threads do not mix within a line.
    static std::mutex output;
    std::scoped_lock lock(output);
    std::cerr << "quorvel-server: database: " << what << std::endl;
}

} // namespace quorvel::server
