/*
 * Compares what a release's trusted comment says with the release on offer. check_trusted_comment
 * parses the comment, then tests version, age, platform and file name in that order, and the first
 * mismatch becomes the error. It does no cryptography, so the caller must have verified the
 * signature over the comment beforehand.
 */
#include "update/signed_release.h"

#include <array>

namespace quorvel::update {

namespace {

Error malformed(std::string_view comment)
{
    return Error::from("the trusted comment is not \"version:<version> platform:<platform> file:<file>\": \""
        + std::string(comment) + "\"");
}

} // namespace

// Walks the three keys in fixed order, taking one space-delimited field for each. The values are
// views into comment until the result copies them into strings.
Result<SignedRelease> parse_trusted_comment(std::string_view comment)
{
    static constexpr std::array<std::string_view, 3> keys = { "version:", "platform:", "file:" };
    std::array<std::string_view, 3> values;
    auto rest = comment;
    for (std::size_t at = 0; at < keys.size(); ++at) {
        auto const space = rest.find(' ');
        auto const field = rest.substr(0, space);
        // The size test refuses a key with nothing after it, such as "platform:" followed directly
        // by a space.
        if (!field.starts_with(keys[at]) || field.size() == keys[at].size())
            return malformed(comment);
        values[at] = field.substr(keys[at].size());
        bool const last = at + 1 == keys.size();
        // The last field must have no space after it and the earlier ones must have one. This
        // catches a missing field, a fourth field and a trailing space; a doubled space leaves an
        // empty field that fails the key test instead.
        if (last != (space == std::string_view::npos))
            return malformed(comment);
        if (!last)
            rest.remove_prefix(space + 1);
    }
    auto version = parse_semantic_version(values[0]);
    if (version.is_error())
        return Error::from("the trusted comment names no valid version: " + version.error().message);
    return SignedRelease{ version.release_value(), std::string(values[1]), std::string(values[2]) };
}

std::string archive_file_name(std::string_view url)
{
    // The query and fragment go first, because they may contain slashes: in
    // "quorvel.tar.gz?token=a/b" the last slash would otherwise give "b". An address ending in a
    // slash yields an empty name.
    url = url.substr(0, url.find_first_of("?#"));
    auto const slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

Result<void> check_trusted_comment(std::string_view comment, OfferedRelease const& offered)
{
    auto const signed_release = TRY(parse_trusted_comment(comment));
    auto const& version = signed_release.version;
    // Version equality ignores build metadata, so build is compared separately. Without that,
    // 1.0.1+b2 would pass as 1.0.1.
    if (version != offered.version || version.build != offered.version.build) {
        return Error::from("the archive is signed as version " + to_string(version) + ", not as the "
            + to_string(offered.version) + " offered");
    }
    // Being equal to the offer is not enough, as the offer itself may be no newer. Equal versions
    // are refused too, and a differing build alone does not count as newer.
    if (!(version > offered.running)) {
        return Error::from("the archive is signed as version " + to_string(version) + ", not newer than "
            + to_string(offered.running));
    }
    if (signed_release.platform != offered.platform) {
        return Error::from(
            "the archive is signed for " + signed_release.platform + ", not for this machine's " + offered.platform);
    }
    auto const file = archive_file_name(offered.url);
    if (signed_release.file != file)
        return Error::from("the archive is signed as " + signed_release.file + ", not as " + file);
    return {};
}

} // namespace quorvel::update
