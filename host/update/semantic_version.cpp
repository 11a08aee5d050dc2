/*
 * Parses, orders and prints semantic versions. parse_semantic_version cuts the text from the back:
 * build metadata first, then the pre-release, and what is left must be the three core numbers.
 * Ordering compares the core numbers, then the pre-release identifiers one by one, and never looks
 * at the build. The comparison of numeric identifiers depends on the parser having refused leading
 * zeros, so a version filled in by hand must keep that rule too.
 */
#include "update/semantic_version.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace quorvel::update {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not numeric. The explicit test is needed because all_of is true for an empty
// range.
bool is_numeric(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Error invalid(std::string_view text, std::string_view why)
{
    return Error::from("Invalid version \"" + std::string(text) + "\": " + std::string(why));
}

// Takes the full text only to quote it in errors; part is what gets parsed.
Result<std::uint64_t> parse_core_number(std::string_view full, std::string_view part)
{
    if (!is_numeric(part))
        return invalid(full, "major, minor and patch must be numbers");
    if (part.size() > 1 && part.front() == '0')
        return invalid(full, "numbers must not have leading zeros");
    std::uint64_t value = 0;
    for (char c : part) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. For 18446744073709551615 the last step
        // has value 1844674407370955161 and digit 5, which equals the limit and passes; with a
        // final 6 the limit drops to 1844674407370955160 and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return invalid(full, "number too large");
        value = value * 10 + digit;
    }
    return value;
}

// Returns at least one part, and keeps empty ones: "1..0" gives "1", "" and "0", which lets
// callers refuse the gap. The parts are views into text and must not outlive what it points to.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Numeric identifiers carry no leading zeros, so a longer one is the larger one; this needs no
// conversion and so no limit on their length.
std::strong_ordering compare_identifiers(std::string const& a, std::string const& b)
{
    bool a_numeric = is_numeric(a);
    bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // With no leading zeros, "10" is longer than "2" and therefore larger, although plain text
        // order would put it first. At equal length, text order and numeric order agree.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a <=> b;
    }
    // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-2 comes before
    // 1.0.0-alpha.
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    std::string_view rest = text;
    while (rest.starts_with('v'))
        rest.remove_prefix(1);

    SemanticVersion version;
    // Build metadata must be removed first because it may itself contain a hyphen, which would
    // otherwise be taken for the start of a pre-release, as in "1.0.0+a-b".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        for (auto identifier : split(build, '.')) {
            if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
                return invalid(text, "malformed build metadata");
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Splits at the first hyphen only, since later ones belong to the identifiers:
    // "1.0.0-x-y-z.--" yields "x-y-z" and "--".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto identifier : split(rest.substr(dash + 1), '.')) {
            if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
                return invalid(text, "malformed pre-release");
            if (is_numeric(identifier) && identifier.size() > 1 && identifier.front() == '0')
                return invalid(text, "numeric pre-release identifiers must not have leading zeros");
            version.pre_release.emplace_back(identifier);
        }
        rest = rest.substr(0, dash);
    }

    auto core = split(rest, '.');
    if (core.size() != 3)
        return invalid(text, "expected major.minor.patch");
    version.major = TRY(parse_core_number(text, core[0]));
    version.minor = TRY(parse_core_number(text, core[1]));
    version.patch = TRY(parse_core_number(text, core[2]));
    return version;
}

std::strong_ordering operator<=>(SemanticVersion const& a, SemanticVersion const& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); std::is_neq(order))
        return order;
    // A pre-release ranks below the release it leads up to.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // The first differing identifier decides. If the shorter list is a prefix of the longer, the
    // count decides, so 1.0.0-alpha ranks below 1.0.0-alpha.1.
    auto count = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); std::is_neq(order))
            return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

// Defined through the ordering so that the two cannot disagree. Versions that differ only in build
// are therefore equal, and a caller that cares must compare build itself.
bool operator==(SemanticVersion const& a, SemanticVersion const& b)
{
    return std::is_eq(a <=> b);
}

// Writes the form without a leading v; for a version that was parsed, parsing the result again
// gives the same fields.
std::string to_string(SemanticVersion const& version)
{
    auto text
        = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre_release.size(); ++i)
        text += (i == 0 ? "-" : ".") + version.pre_release[i];
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

} // namespace quorvel::update
