// Keys and signatures come from the minisign tool that signs our releases, made fresh for each run.
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace quorvel::update::minisign {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, which matters because the tests compare and re-encode
// exact bytes. A file that cannot be opened gives an empty string.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Binary mode again, since a translated line end would change the message being signed. The stream
// is closed on return, so the tool started next sees the whole file.
void write_text(fs::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string base64(std::string const& bytes)
{
    // The length libsodium reports includes a terminating NUL: three bytes need four characters,
    // so it returns 5 and the text is cut back to 4 below. This variant uses the standard alphabet
    // with padding.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

// Only a view: `text` must outlive the span.
std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// A final line end adds no empty line, so "a\nb\n" and "a\nb" both give two lines. A `\r` would
// stay at the end of its line.
std::vector<std::string> lines_of(std::string const& file)
{
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Puts `end` after the last line too, so joining the result of lines_of restores a file that ended
// in a line break.
std::string join_lines(std::vector<std::string> const& lines, char const* end = "\n")
{
    std::string file;
    for (auto const& line : lines)
        file += line + end;
    return file;
}

// Creates two key pairs once for the whole suite and lets each test sign what it needs with the
// real tool. Key `a` is the one the tests accept; `b` stands for a foreign signer.
class MinisignFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // sodium_init returns 1 when the library was already initialized, which is fine here; only
        // a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        s_folder = std::make_unique<testing_support::TempFolder>("quorvel-minisign");
        // Must be set before the first call of path(), which builds on it.
        s_dir = s_folder->path();
        for (char const* name : { "a", "b" }) {
            // `-G` generates a pair and `-W` leaves the secret key without a password, so signing
            // later needs no input.
            run("minisign -G -W -p " + path(name + std::string(".pub")) + " -s " + path(name + std::string(".key")));
        }
        s_key_a = read_text(s_dir / "a.pub");
    }

    // Releases the folder when the suite ends instead of leaving it to the destruction of static
    // objects at exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    // The single quotes keep spaces in the folder's name from splitting the shell argument. They
    // work as long as the path holds no single quote itself.
    static std::string path(std::string const& name) { return "'" + (s_dir / name).string() + "'"; }

    // Returns nothing because ASSERT_EQ can only be used in a void function. Input comes from
    // /dev/null, so a tool that asks a question gets end of file instead of blocking the run.
    static void run(std::string const& command)
    {
        int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    // The signature file minisign writes for `message` with key `key` ("a" or "b").
    static std::string sign(std::string const& message, char const* key, bool legacy = false,
        std::string const& trusted_comment = "timestamp:1765700000 file:quorvel.tar.gz")
    {
        // Numbers the files across all tests, so two signatures made in one test never share a
        // name.
        static int count = 0;
        auto name = "message-" + std::to_string(++count);
        write_text(s_dir / name, message);
        // `-x` names the signature file and `-t` sets the trusted comment, which is put in single
        // quotes and so must not contain one. `-l` asks for a legacy signature; without it the
        // tests expect a prehashed one.
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + path(key + std::string(".key")) + " -m "
            + path(name) + " -x " + path(name + ".minisig") + " -t '" + trusted_comment + "'");
        return read_text(s_dir / (name + ".minisig"));
    }

    // Goes the way of a real update: both files are wrapped in base64, parsed and then verified. A
    // parse error is returned early through TRY, so a test that means to reach verify should look
    // at the message, not just at the failure.
    static Result<void> check(
        std::string const& key_file, std::string const& signature_file, std::string const& message)
    {
        auto key = TRY(parse_public_key(base64(key_file)));
        auto signature = TRY(parse_signature(base64(signature_file)));
        return verify(key, signature, bytes_of(message));
    }

    // Filled by SetUpTestSuite and shared by the tests, which only read them.
    static inline std::unique_ptr<testing_support::TempFolder> s_folder;
    static inline fs::path s_dir;
    static inline std::string s_key_a;
};

TEST(KeyIdText, PrintsLastByteFirstWithoutLeadingZeros)
{
    struct Case {
        KeyId id;
        char const* text;
    };
    // The second id ends in 0x08, so its text would begin with "08"; dropping the zero leaves 15
    // digits, "812A596C154A943". Zeros inside the number stay.
    Case const cases[] = {
        { { 0xC6, 0x51, 0x2C, 0xE6, 0xB1, 0x88, 0xD3, 0x93 }, "93D388B1E62C51C6" },
        { { 0x43, 0xA9, 0x54, 0xC1, 0x96, 0xA5, 0x12, 0x08 }, "812A596C154A943" },
        { { 0x01, 0, 0, 0, 0, 0, 0, 0 }, "1" },
        { {}, "0" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(key_id_text(c.id), c.text);
}

using namespace std::string_literals;

// The `s` suffix keeps the bytes after the embedded NUL; a plain C string would end there. The 25
// bytes include a line break and values that are not valid UTF-8, to show that the message is
// treated as raw bytes.
std::string const archive = "\x1f\x8b\x08\0 a release archive\n\xff\xfe"s;

TEST_F(MinisignFiles, VerifiesBothSignatureKinds)
{
    struct Case {
        std::string message;
        char const* name;
        bool legacy;
        SignatureKind kind;
    };
    Case const cases[] = {
        { archive, "prehashed", false, SignatureKind::Prehashed },
        { archive, "legacy", true, SignatureKind::Legacy },
        { "", "prehashed, empty file", false, SignatureKind::Prehashed },
        { "", "legacy, empty file", true, SignatureKind::Legacy },
    };
    for (auto const& c : cases) {
        auto file = sign(c.message, "a", c.legacy, "release 1.0.1");
        // Parsed here just to look at the fields; check() below parses the same file again by
        // itself.
        auto signature = parse_signature(base64(file));
        ASSERT_TRUE(signature.is_ok()) << c.name << ": " << signature.error().message;
        EXPECT_EQ(signature.value().kind, c.kind) << c.name;
        EXPECT_EQ(signature.value().trusted_comment, "release 1.0.1") << c.name;
        auto verified = check(s_key_a, file, c.message);
        EXPECT_TRUE(verified.is_ok()) << c.name << ": " << verified.error().message;
    }
}

TEST_F(MinisignFiles, ToleratesCrLfAndMissingFinalLineEnd)
{
    auto file = sign(archive, "a");
    auto key_lines = lines_of(s_key_a);
    auto signature_lines = lines_of(file);
    // Drops one character, the line break the tool writes at the end.
    auto without_final_end = [](std::string const& text) { return text.substr(0, text.size() - 1); };

    // The `\r` must not become part of the trusted comment: the global signature covers that text,
    // so verification would fail.
    EXPECT_TRUE(check(join_lines(key_lines, "\r\n"), join_lines(signature_lines, "\r\n"), archive).is_ok());
    EXPECT_TRUE(check(without_final_end(s_key_a), without_final_end(file), archive).is_ok());
}

TEST_F(MinisignFiles, RefusesAnotherKeysSignature)
{
    // The file is unaltered and the signature is valid for it, so the key is the only thing that
    // does not fit.
    auto verified = check(s_key_a, sign(archive, "b"), archive);
    ASSERT_TRUE(verified.is_error());
    auto key_a = parse_public_key(base64(s_key_a));
    ASSERT_TRUE(key_a.is_ok());
    // The message has to name the expected key, so that a mix-up of keys can be told from a
    // damaged file.
    EXPECT_NE(verified.error().message.find(key_id_text(key_a.value().key_id)), std::string::npos)
        << verified.error().message;
    // minisign names the key id in the public key's comment line.
    EXPECT_NE(s_key_a.find(key_id_text(key_a.value().key_id)), std::string::npos);
}

TEST_F(MinisignFiles, RefusesAlteredFile)
{
    for (bool legacy : { false, true }) {
        auto file = sign(archive, "a", legacy);
        // First, middle and last byte: 0, 12 and 24 of the 25.
        for (std::size_t at : { std::size_t{ 0 }, archive.size() / 2, archive.size() - 1 }) {
            auto altered = archive;
            // Flipping the lowest bit changes the byte whatever its value is.
            altered[at] = static_cast<char>(altered[at] ^ 0x01);
            auto verified = check(s_key_a, file, altered);
            ASSERT_TRUE(verified.is_error()) << "legacy " << legacy << ", byte " << at;
            EXPECT_EQ(verified.error().message, "The signature does not match the file");
        }
        // Length counts too: one byte added at the end or taken from the front must be noticed,
        // not just changed bytes.
        EXPECT_TRUE(check(s_key_a, file, archive + "x").is_error());
        EXPECT_TRUE(check(s_key_a, file, archive.substr(1)).is_error());
    }
}

// Decodes one base64 line of a file, changes its bytes and encodes it again.
std::string rewrite_line(std::string const& file, std::size_t index, std::function<void(std::string&)> const& change)
{
    auto lines = lines_of(file);
    // Decoded data is shorter than its base64 text, so the text's length is room enough; `length`
    // then tells how much was used.
    std::vector<unsigned char> bytes(lines[index].size());
    std::size_t length = 0;
    // With no end pointer passed, libsodium reports an error unless the whole line is valid
    // base64. EXPECT_EQ is used because ASSERT_EQ would not compile in a function that returns a
    // value.
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), lines[index].data(), lines[index].size(), nullptr, &length,
                  nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    std::string decoded(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    change(decoded);
    lines[index] = base64(decoded);
    return join_lines(lines);
}

TEST_F(MinisignFiles, RefusesTamperedSignatureFiles)
{
    auto file = sign(archive, "a");
    auto legacy_file = sign(archive, "a", true);
    struct Case {
        char const* name;
        std::string file;
        char const* error;
    };
    // The decoded signature line is two bytes of algorithm, eight of key id and 64 of signature.
    // Byte 1 therefore switches "ED" and "Ed", byte 2 lies in the key id and byte 40 in the
    // signature.
    auto lines = lines_of(file);
    // All these files still parse, so the errors come from verify and show which of its checks
    // noticed the change. A comment taken from another signature by the same key is refused as
    // well, because the global signature binds the comment to one signature. A relabelled
    // signature fails because it is then checked against the message instead of its digest, or the
    // other way round.
    Case const cases[] = {
        { "trusted comment changed",
            join_lines({ lines[0], lines[1], "trusted comment: timestamp:1765700001 file:quorvel.tar.gz", lines[3] }),
            "The trusted comment does not match its global signature" },
        { "trusted comment of another signature",
            join_lines({ lines[0], lines[1], lines_of(sign(archive, "a", false, "other"))[2], lines[3] }),
            "The trusted comment does not match its global signature" },
        { "global signature bit flipped", rewrite_line(file, 3, [](std::string& b) { b[10] ^= 0x01; }),
            "The trusted comment does not match its global signature" },
        { "signature bit flipped", rewrite_line(file, 1, [](std::string& b) { b[40] ^= 0x01; }),
            "The signature does not match the file" },
        { "prehashed relabelled legacy", rewrite_line(file, 1, [](std::string& b) { b[1] = 'd'; }),
            "The signature does not match the file" },
        { "legacy relabelled prehashed", rewrite_line(legacy_file, 1, [](std::string& b) { b[1] = 'D'; }),
            "The signature does not match the file" },
        { "key id changed", rewrite_line(file, 1, [](std::string& b) { b[2] ^= 0x01; }),
            "The signature was made with key " },
    };
    for (auto const& c : cases) {
        auto verified = check(s_key_a, c.file, archive);
        ASSERT_TRUE(verified.is_error()) << c.name;
        // Compares the beginning only, since the key message goes on with ids that differ in each
        // run.
        EXPECT_TRUE(verified.error().message.starts_with(c.error)) << c.name << ": " << verified.error().message;
    }
}

TEST_F(MinisignFiles, RefusesMalformedFiles)
{
    auto file = sign(archive, "a");
    auto sig = lines_of(file);
    auto key = lines_of(s_key_a);
    auto cut = [](std::string const& text, std::size_t drop) { return text.substr(0, text.size() - drop); };
    // Changing the decoded bytes and encoding them again keeps the base64 valid, so it is the
    // length that must be refused: 72 or 75 bytes instead of 74 for a signature line.
    auto two_bytes_short = [](std::string& b) { b.resize(b.size() - 2); };
    auto one_byte_long = [](std::string& b) { b += 'x'; };

    struct Case {
        char const* name;
        std::string base64_of_file;
    };
    // Cutting three characters off the whole text breaks the base64, while cutting four off the
    // signature line removes one full group and leaves valid base64 of 72 bytes. A missing final
    // line end is tolerated, but extra empty lines are not. A key line in place of the signature
    // also starts with "Ed", so its length of 42 bytes gives it away.
    Case const bad_signatures[] = {
        { "empty", "" },
        { "not base64", "!!!!" },
        { "base64 cut short", cut(base64(file), 3) },
        { "base64 with a line break", base64(file).insert(20, "\n") },
        { "base64 of garbage", base64("\x01\x02\x03 garbage") },
        { "three lines", base64(join_lines({ sig[0], sig[1], sig[2] })) },
        { "five lines", base64(join_lines({ sig[0], sig[1], sig[2], sig[3], "" }) + "\n") },
        { "no untrusted comment prefix", base64(join_lines({ "comment", sig[1], sig[2], sig[3] })) },
        { "no trusted comment prefix", base64(join_lines({ sig[0], sig[1], "comment: x", sig[3] })) },
        { "signature line not base64", base64(join_lines({ sig[0], "RUT*", sig[2], sig[3] })) },
        { "signature line cut", base64(join_lines({ sig[0], cut(sig[1], 4), sig[2], sig[3] })) },
        { "signature line short", base64(rewrite_line(file, 1, two_bytes_short)) },
        { "signature line long", base64(rewrite_line(file, 1, one_byte_long)) },
        { "unknown algorithm", base64(rewrite_line(file, 1, [](std::string& b) { b[1] = 'X'; })) },
        { "global signature short", base64(rewrite_line(file, 3, two_bytes_short)) },
        { "global signature empty", base64(join_lines({ sig[0], sig[1], sig[2], "" })) },
        { "signature and key lines swapped", base64(join_lines({ sig[0], key[1], sig[2], sig[3] })) },
    };
    // Only the failure is checked, not its message, so a new case should differ from a good file
    // in one respect; otherwise it may fail for another reason than its name says.
    for (auto const& c : bad_signatures) {
        auto parsed = parse_signature(c.base64_of_file);
        EXPECT_TRUE(parsed.is_error()) << c.name;
    }

    // A signature file also opens with an untrusted comment, but has four lines where a key file
    // has two. The key's label is "Ed" even though the key verifies both kinds of signature, so
    // "ED" is refused here.
    Case const bad_keys[] = {
        { "empty", "" },
        { "base64 cut short", cut(base64(s_key_a), 2) },
        { "key line only", base64(key[1]) },
        { "signature file", base64(file) },
        { "no untrusted comment prefix", base64(join_lines({ "minisign public key", key[1] })) },
        { "key line cut", base64(join_lines({ key[0], cut(key[1], 4) })) },
        { "key line short", base64(rewrite_line(s_key_a, 1, two_bytes_short)) },
        { "key line long", base64(rewrite_line(s_key_a, 1, one_byte_long)) },
        { "prehashed algorithm", base64(rewrite_line(s_key_a, 1, [](std::string& b) { b[1] = 'D'; })) },
    };
    for (auto const& c : bad_keys) {
        auto parsed = parse_public_key(c.base64_of_file);
        EXPECT_TRUE(parsed.is_error()) << c.name;
    }
}

} // namespace
} // namespace quorvel::update::minisign
