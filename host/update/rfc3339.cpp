/*
 * Decides whether a text is an RFC 3339 date-time without converting it to a time value. A Reader
 * holds the part of the text not yet consumed, and is_rfc3339_date_time takes the fields from it
 * strictly left to right. The first field that doesn't fit ends the check. read_offset continues
 * on the same Reader, so it must run after the seconds and any fraction.
 */
#include "update/rfc3339.h"

#include <optional>

namespace quorvel::update {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Exactly `count` digits as a number.
    std::optional<int> digits(std::size_t count)
    {
        if (m_text.size() < count)
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = m_text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_text.remove_prefix(count);
        return value;
    }

    bool take(char expected) { return take_any(expected, expected); }

    bool take_any(char first, char second)
    {
        if (m_text.empty() || (m_text.front() != first && m_text.front() != second))
            return false;
        m_text.remove_prefix(1);
        return true;
    }

    bool at_digit() const { return !m_text.empty() && m_text.front() >= '0' && m_text.front() <= '9'; }
    bool at_end() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

// The month must already be known to be 1 to 12, because any other number gets 31. For leap years,
// 1900 divides by 100 but not by 400 and gives 28, while 2000 gives 29.
int days_in_month(int year, int month)
{
    switch (month) {
    case 2: {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

bool read_offset(Reader& reader)
{
    if (reader.take_any('Z', 'z'))
        return true;
    if (!reader.take_any('+', '-'))
        return false;
    // Both parts need two digits and a colon between them, so "+1:00" and "+0100" fail, and the
    // largest offset is 23:59.
    auto hours = reader.digits(2);
    if (!hours || *hours > 23 || !reader.take(':'))
        return false;
    auto minutes = reader.digits(2);
    return minutes && *minutes <= 59;
}

} // namespace

bool is_rfc3339_date_time(std::string_view text)
{
    Reader reader(text);
    auto year = reader.digits(4);
    if (!year || !reader.take('-'))
        return false;
    auto month = reader.digits(2);
    if (!month || *month < 1 || *month > 12 || !reader.take('-'))
        return false;
    auto day = reader.digits(2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month))
        return false;
    if (!reader.take_any('T', 't'))
        return false;
    auto hour = reader.digits(2);
    if (!hour || *hour > 23 || !reader.take(':'))
        return false;
    auto minute = reader.digits(2);
    if (!minute || *minute > 59 || !reader.take(':'))
        return false;
    auto second = reader.digits(2);
    if (!second || *second > 60)
        return false;
    // A point commits to a fraction, so ".Z" is refused. Digits are consumed one at a time and
    // dropped, which allows a fraction of any length without overflow.
    if (reader.take('.')) {
        if (!reader.at_digit())
            return false;
        while (reader.at_digit())
            (void)reader.digits(1);
    }
    // The offset must be read before at_end is asked, which then refuses leftovers such as the
    // second Z in "ZZ".
    return read_offset(reader) && reader.at_end();
}

} // namespace quorvel::update
