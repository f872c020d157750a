/*
 * Tests the parsers for settings and server data: booleans, bounded integers, hex and colours, INI
 * text, server-sent relative file names checked and turned into Windows paths, URL joining and
 * escaping, signature addresses and the HTTPS check. Most failing parsers are shown to leave their
 * output untouched, because the test seeds that output with a sentinel value and checks it
 * afterwards.
 */
#include "base/values.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/text.h"

namespace qn {
namespace {

// Surrounding whitespace and case are ignored. Unrecognised text, such as an empty string or "ja",
// returns the fallback.
TEST(Values, Bool) {
    struct Case {
        const char* text;
        bool fallback;
        bool result;
    };
    const Case cases[] = {
        {" EVET ", false, true}, {"2", true, true},     {"", false, false},   {"on", false, true},
        {"Hayir", true, false},  {"OFF", true, false},  {"yes\t", false, true}, {"ja", false, false},
        {"0", true, false},      {"TRUE", false, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBool(c.text, c.fallback), c.result) << c.text;
}

// Surrounding spaces and a plus sign are accepted. Trailing junk, an inner space, a lone sign or
// empty text give the fallback. The range is symmetric: -2147483648 gives the fallback while
// -2147483647 parses.
TEST(Values, Integers) {
    struct IntCase {
        const char* text;
        int fallback;
        int result;
    };
    const IntCase ints[] = {
        {"-2147483648", 7, 7}, {"+12", 0, 12},       {"12a", 5, 5},  {" 42 ", 0, 42}, {"-", 3, 3},
        {"2147483647", 0, 2147483647}, {"-2147483647", 0, -2147483647}, {"", 9, 9}, {"1 2", 9, 9},
    };
    for (const IntCase& c : ints) EXPECT_EQ(ParseInt(c.text, c.fallback), c.result) << c.text;

    // Magnitudes up to 2^47 - 1 (140737488355327) are accepted, and one more fails in either sign.
    int64_t value = 99;
    EXPECT_TRUE(ParseInt64("140737488355327", &value));
    EXPECT_EQ(value, 140737488355327);
    // The sentinel is reset so the failures below can be shown not to write the output.
    value = 99;
    EXPECT_FALSE(ParseInt64("140737488355328", &value));
    EXPECT_FALSE(ParseInt64("-140737488355328", &value));
    EXPECT_FALSE(ParseInt64("99999999999999999999999", &value));
    EXPECT_FALSE(ParseInt64("+", &value));
    EXPECT_EQ(value, 99);
    EXPECT_TRUE(ParseInt64("-0", &value));
    EXPECT_EQ(value, 0);

    // The unsigned parser takes the whole 64-bit range (file times are far above 2^47) and nothing else.
    struct UnsignedCase {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // Unlike the signed parsers, no sign and no surrounding space are allowed, though leading
    // zeros are. 18446744073709551616, one past UINT64_MAX, fails.
    const UnsignedCase unsigned_cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"133500000000000000", true, 133500000000000000ull},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1a", false, 0},
    };
    for (const UnsignedCase& c : unsigned_cases) {
        // 42 is the sentinel that a failed parse must leave in place.
        uint64_t parsed = 42;
        EXPECT_EQ(ParseUint64(c.text, &parsed), c.ok) << c.text;
        EXPECT_EQ(parsed, c.ok ? c.value : 42u) << c.text;
    }
}

// An optional 0x or 0X prefix and either letter case are accepted, up to eight digits. A bare
// prefix, nine digits, a leading space or empty text fail without writing.
TEST(Values, HexAndColour) {
    uint32_t v = 7;
    EXPECT_FALSE(ParseHex32("0x", &v));
    EXPECT_FALSE(ParseHex32("123456789", &v));
    EXPECT_FALSE(ParseHex32(" 1", &v));
    EXPECT_FALSE(ParseHex32("", &v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(ParseHex32("DeadBeef", &v));
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_TRUE(ParseHex32("0X1f", &v));
    EXPECT_EQ(v, 0x1Fu);

    // Six digits after # get FF in the top byte, eight digits are stored as written, and
    // surrounding spaces are trimmed.
    uint32_t c = 1;
    EXPECT_TRUE(ParseColor("#336699", &c));
    EXPECT_EQ(c, 0xFF336699u);
    EXPECT_TRUE(ParseColor(" 80336699 ", &c));
    EXPECT_EQ(c, 0x80336699u);
    c = 1;
    EXPECT_FALSE(ParseColor("#3369", &c));
    EXPECT_FALSE(ParseColor("##336699", &c));
    EXPECT_FALSE(ParseColor("#33669G", &c));
    EXPECT_EQ(c, 1u);
}

// Keys are lower-cased and prefixed with the trimmed, lower-cased section name and a dot. Lines
// starting with ; or # are skipped, as are lines without =. Only the first = splits the line, and
// a later duplicate key wins, as "title=x" shows.
TEST(Values, SettingsText) {
    const std::string text =
        "top = 1\r\n"
        "[Main]\n"
        "Title = \"My Game\"\n"
        "title=x\n"
        "; comment = 1\n"
        "# also = 1\n"
        "quoted = 'single'\n"
        "open = \"only\n"
        "noequals\n"
        "[ Other \n"
        "k = a = b\n"
        "[]\n"
        "bare = 2\n";
    // "[ Other " counts as a section even without its closing bracket, and "[]" returns keys to no
    // prefix. Matching outer quotes are removed, while a lone opening quote stays in the value.
    const SettingMap map = ParseIniText(text);
    const SettingMap expected = {{"top", "1"},         {"main.title", "x"},       {"main.quoted", "single"},
                                 {"main.open", "\"only"}, {"other.k", "a = b"},   {"bare", "2"}};
    EXPECT_EQ(map, expected);
    // The requested key is lower-cased as well, and a missing key returns the default.
    EXPECT_EQ(IniValue(map, "MAIN.Title", "d"), "x");
    EXPECT_EQ(IniValue(map, "main.none", "d"), "d");

    // A UTF-16 LE text with its byte order mark is decoded before the same rules apply.
    const SettingMap utf16 = ParseIniText(std::string("\xFF\xFE[\0a\0]\0\n\0k\0=\0v\0", 16));
    EXPECT_EQ(IniValue(utf16, "a.k", ""), "v");
}

TEST(Values, ServerFileNames) {
    struct Case {
        const char* name;
        const wchar_t* result;  // nullptr: rejected
    };
    // Forward slashes become backslashes, and repeated or trailing slashes collapse. Device names
    // are refused with or without an extension, ignoring spaces before it, but a single digit
    // only: lpt0 is refused while com10 is a plain name. A final trailing space is dropped, but a
    // part ending in a space before a slash is refused.
    const Case cases[] = {
        {"pack/root.vrk", L"pack\\root.vrk"},
        {"a//b/", L"a\\b"},
        {"/etc", nullptr},
        {"\\\\server\\share", nullptr},
        {"C:x", nullptr},
        {"a/../b", nullptr},
        {"a/./b", nullptr},
        {"..", nullptr},
        {"aux.dat", nullptr},
        {"Com1.tar.gz", nullptr},
        {"lpt0", nullptr},
        {"com10", L"com10"},
        {"nul.txt", nullptr},
        {"console", L"console"},
        // Windows drops the spaces before the extension when it looks for a device name.
        {"nul .txt", nullptr},
        {"dir/con  .dat", nullptr},
        {"com1 .x", nullptr},
        {"nul x.txt", L"nul x.txt"},
        // The Latin-1 superscript digits name ports too; other superscripts do not.
        {"COM\xC2\xB9", nullptr},
        {"lpt\xC2\xB2.log", nullptr},
        {"LPT\xC2\xB3 .bin", nullptr},
        {"com\xE2\x81\xB4", L"com\u2074"},
        {"CONIN$", nullptr},
        {"a/conout$.txt", nullptr},
        {"conin$x", L"conin$x"},
        {"name.", nullptr},
        {"name ", L"name"},
        {"dir /file", nullptr},
        {"a\x01" "b", nullptr},
        {"a*b", nullptr},
        {"a?b", nullptr},
        {"a<b", nullptr},
        {"a|b", nullptr},
        {"a\"b", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"//", nullptr},
        {"file.txt:stream", nullptr},
        {"\xC5\x9F" "ehir/dosya 1.vrk", L"\u015Fehir\\dosya 1.vrk"},
    };
    // Starting from a sentinel shows that each rejected name leaves the output untouched, and that
    // each accepted name produces exactly the listed path.
    for (const Case& c : cases) {
        std::wstring out = L"untouched";
        bool ok = NormalizeRelativePath(c.name, &out);
        EXPECT_EQ(ok, c.result != nullptr) << c.name;
        EXPECT_EQ(out, c.result ? c.result : L"untouched") << c.name;
    }
    std::wstring out;
    // 240 characters is the longest accepted name, and 241 fail.
    EXPECT_TRUE(NormalizeRelativePath(std::string(240, 'a'), &out));
    EXPECT_FALSE(NormalizeRelativePath(std::string(241, 'a'), &out));
    EXPECT_TRUE(IsReservedDeviceName(L"CON"));
    EXPECT_FALSE(IsReservedDeviceName(L"comx"));
}

// UrlJoin drops the second part's leading slashes and puts one slash between the parts.
// UrlAddQuery first cuts everything from the first #, then appends with & when a ? is already
// present, otherwise with ?.
TEST(Values, Urls) {
    EXPECT_EQ(UrlJoin(L"files/dir", L"//sub/f"), L"files/dir/sub/f");
    EXPECT_EQ(UrlJoin(L"files/dir/", L"//sub/f"), L"files/dir/sub/f");
    EXPECT_EQ(UrlJoin(L"", L"/f"), L"f");
    EXPECT_EQ(UrlAddQuery(L"files/f.lz#top", L"v=1"), L"files/f.lz?v=1");
    EXPECT_EQ(UrlAddQuery(L"files/f?a=1", L"v=1"), L"files/f?a=1&v=1");
    EXPECT_EQ(UrlAddQuery(L"f?a#b?c", L"v=1"), L"f?a&v=1");
    // Only letters, digits, - _ . ~ and / stay. Every other byte is percent-encoded in upper-case
    // hex, including % itself and each UTF-8 byte.
    EXPECT_EQ(UrlEncodePath("pack/\xC5\x9F" "ehir 1.vrk"), "pack/%C5%9Fehir%201.vrk");
    EXPECT_EQ(UrlEncodePath("A-z_0.~/%?#+"), "A-z_0.~/%25%3F%23%2B");
}

// ".sig" goes at the end of the path, before whichever of ? or # comes first, so queries and
// fragments keep their place.
TEST(Values, SignatureAddressesAndHttpsOnly) {
    const std::pair<const wchar_t*, const wchar_t*> signatures[] = {
        {L"https://host/game/config.xml", L"https://host/game/config.xml.sig"},
        {L"https://host/game/config.xml?x=1", L"https://host/game/config.xml.sig?x=1"},
        {L"http://h/src/crclist?t=5#top", L"http://h/src/crclist.sig?t=5#top"},
        {L"http://h/c.xml#a?b", L"http://h/c.xml.sig#a?b"},
    };
    for (const auto& c : signatures) EXPECT_EQ(SignatureUrl(c.first), c.second) << WideToUtf8(c.first);

    const std::pair<const wchar_t*, bool> schemes[] = {
        {L"https://h/c.xml", true}, {L" HTTPS://h/", true}, {L"http://h/c.xml", false}, {L"https:/h", false},
        {L"ftp://h/", false},       {L"h/c.xml", false},    {L"", false},                {L"httpsx://h", false},
    };
    for (const auto& c : schemes) EXPECT_EQ(IsHttpsUrl(c.first), c.second) << WideToUtf8(c.first);
}

// Quotes, spaces, angle brackets, caret, backtick, braces, pipe, control characters and DEL are
// percent-encoded, so a quote or space cannot close the quoted address and add arguments, as the
// second row shows. Existing % escapes, & ? #, backslashes and non-ASCII letters are kept.
TEST(Values, UrlEscapeForShellKeepsAddressesInsideTheirQuotes) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"https://site.example/haber?id=5&x=%41#top", L"https://site.example/haber?id=5&x=%41#top"},
        {L"https://site.example/a\" --new-window file:///C:/x",
         L"https://site.example/a%22%20--new-window%20file:///C:/x"},
        {L"http://a/<b>^`{c}|d", L"http://a/%3Cb%3E%5E%60%7Bc%7D%7Cd"},
        {L"http://a/\t\r\n\x7F", L"http://a/%09%0D%0A%7F"},
        {L"https://site.example/\u015Eehir/\\yol", L"https://site.example/\u015Eehir/\\yol"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlEscapeForShell(c.first), c.second) << WideToUtf8(c.first);
}

}  // namespace
}  // namespace qn
