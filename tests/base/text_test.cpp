/*
 * Exercises the text helpers: turning bytes of unknown encoding into UTF-8, conversion between
 * UTF-8 and wide strings, ASCII trimming and case folding, line and whitespace splitting, path
 * pieces and joining, folder creation and the program's own location. Each table row carries a
 * name or path that is streamed into the failure message, so a failing row can be found. The
 * folder checks run inside a test::TempDir.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qn {
namespace {

// The encoding is judged from the leading bytes: a UTF-8 mark is dropped, a UTF-16 mark picks the
// byte order, valid UTF-8 is kept, and anything else is read as code page 1254.
TEST(NormalizeToUtf8, RecognisesEncodings) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The five-byte UTF-16 row shows that a trailing odd byte is dropped rather than failing. The
    // overlong row shows that a two-byte form of an ASCII character is not taken as UTF-8, so each
    // byte goes through the code page and becomes two bytes.
    const Case cases[] = {
        {"empty", "", ""},
        {"utf8 bom dropped", "\xEF\xBB\xBFok", "ok"},
        {"utf16le, odd byte ignored", std::string("\xFF\xFE\x41\x00\x42", 5), "A"},
        {"utf16be", std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"utf16le turkish", std::string("\xFF\xFE\x5F\x01", 4), "\xC5\x9F"},
        {"utf16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"valid utf8 kept", "\xC5\x9F" "ehir", "\xC5\x9F" "ehir"},
        {"cp1254 dotless i", "\xFD", "\xC4\xB1"},
        {"cp1254 mixed", "\xDE" "ehir \xD0" "\x80", "\xC5\x9E" "ehir \xC4\x9E" "\xE2\x82\xAC"},
        {"overlong is not utf8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeToUtf8(c.in), c.out) << c.name;
}

TEST(Conversions, RoundTripAndInvalidInput) {
    EXPECT_EQ(Utf8ToWide("\xC4\xB1\xC5\x9F"), std::wstring(L"\u0131\u015F"));
    EXPECT_EQ(WideToUtf8(L"\u0131"), "\xC4\xB1");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L""), "");
    // A byte that cannot start a UTF-8 sequence becomes one replacement character, and the letters
    // around it survive.
    EXPECT_EQ(Utf8ToWide("a\xFF" "b"), std::wstring(L"a\uFFFD" L"b"));
    // The length comes from the std::string, so an embedded zero is converted as a character
    // instead of ending the text.
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(WideToUtf8(L"ab\u0131"), "ab\xC4\xB1");
    EXPECT_TRUE(IsValidUtf8("abc", 3));
    EXPECT_FALSE(IsValidUtf8("abc\xFF", 4));
    // A length of zero or of minus one both give an empty result, so minus one is not read as "up
    // to the terminating zero" here.
    EXPECT_TRUE(MultiByteToWide(65001, 0, "abc", 0).empty());
    EXPECT_TRUE(MultiByteToWide(65001, 0, "abc", -1).empty());
    EXPECT_EQ(MultiByteToWide(1254, 0, "\xFD", 1), std::wstring(L"\u0131"));
}

// Only tab, CR, LF and space are trimmed; vertical tab, form feed and no-break space stay where
// they are.
TEST(Trim, OnlyTheFourWhitespaceCharacters) {
    EXPECT_EQ(TrimAscii("\t\r\n x y \n"), "x y");
    EXPECT_EQ(TrimAscii("\v x\f"), "\v x\f");
    EXPECT_EQ(TrimAscii("   "), "");
    EXPECT_EQ(TrimWide(L"\u00A0 a \t"), std::wstring(L"\u00A0 a"));
}

TEST(Case, AsciiAndWideFolding) {
    // ToLowerAscii passes non-ASCII bytes through unchanged, while ToLowerWide also folds the
    // non-ASCII letters.
    EXPECT_EQ(ToLowerAscii("ABC\xC5\x9E" "Z"), "abc\xC5\x9E" "z");
    EXPECT_EQ(ToLowerWide(L"\u015E\u00C7ABC"), std::wstring(L"\u015F\u00E7abc"));
    EXPECT_EQ(ToLowerWide(L"AB\u00C7C"), std::wstring(L"ab\u00E7c"));  // letters on both sides of the first non-ASCII
    EXPECT_TRUE(EqualsNoCaseAscii("Crclist", "CRCLIST"));
    EXPECT_FALSE(EqualsNoCaseAscii("abc", "abcd"));
    EXPECT_TRUE(EndsWithNoCaseAscii("file.LZ", ".lz"));
    EXPECT_FALSE(EndsWithNoCaseAscii("lz", ".lz"));
    EXPECT_TRUE(EndsWithNoCaseWide(L"GAME.EXE", L".exe"));
    EXPECT_FALSE(EndsWithNoCaseWide(L"e", L".exe"));
}

TEST(Split, LinesAndWhitespace) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitLines("a\nb"), (V{"a", "b"}));
    // A trailing newline yields a final empty line, and empty input yields one empty line rather
    // than none.
    EXPECT_EQ(SplitLines("a\n"), (V{"a", ""}));
    EXPECT_EQ(SplitLines(""), (V{""}));
    // Only LF splits lines. A CR directly before LF is removed, but a lone CR stays inside the
    // line.
    EXPECT_EQ(SplitLines("a\r\nb\rc\r\n"), (V{"a", "b\rc", ""}));
    EXPECT_EQ(SplitWhitespace(" a\tbb \r\n c "), (V{"a", "bb", "c"}));
    EXPECT_TRUE(SplitWhitespace(" \t\r\n").empty());
    EXPECT_TRUE(SplitWhitespace("").empty());
}

TEST(Paths, PiecesAndJoin) {
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
        const wchar_t* name;
        const wchar_t* stem;
    };
    // Both slash kinds separate parts. The stem drops only the last extension, a name that starts
    // with a dot has an empty stem, and a trailing separator leaves an empty name.
    const Case cases[] = {
        {L"C:\\games\\x\\run.exe", L"C:\\games\\x", L"run.exe", L"run"},
        {L"C:\\run.exe", L"C:", L"run.exe", L"run"},
        {L"a/b\\archive.tar.gz", L"a/b", L"archive.tar.gz", L"archive.tar"},
        {L"noext", L"", L"noext", L"noext"},
        {L"dir\\.hidden", L"dir", L".hidden", L""},
        {L"dir\\", L"dir", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(FileStem(c.path), c.stem) << c.path;
    }
    // A backslash is added only when the first part does not already end in either separator, and
    // an empty part gives back the other one.
    EXPECT_EQ(JoinPath(L"C:\\g\\", L"x"), L"C:\\g\\x");
    EXPECT_EQ(JoinPath(L"C:\\g/", L"x"), L"C:\\g/x");
    EXPECT_EQ(JoinPath(L"C:\\g", L"x"), L"C:\\g\\x");
    EXPECT_EQ(JoinPath(L"", L"x"), L"x");
    EXPECT_EQ(JoinPath(L"a", L""), L"a");
    // A leading separator on the second part is kept, so the result has two backslashes.
    EXPECT_EQ(JoinPath(L"a", L"\\b"), L"a\\\\b");
}

TEST(Directories, CreateNestedAndRefuseAFile) {
    test::TempDir dir;
    const std::wstring nested = JoinPath(dir.path(), L"a\\b\\c");
    EXPECT_TRUE(CreateDirectories(nested));
    EXPECT_TRUE(DirectoryExists(nested));
    EXPECT_FALSE(FileExists(nested));
    EXPECT_TRUE(CreateDirectories(nested));  // already there

    const std::wstring file = dir.File(L"plain");
    ASSERT_TRUE(test::WriteTestFile(file, "x"));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    // Neither an existing file nor a path below a file can be made into a folder.
    EXPECT_FALSE(CreateDirectories(file));
    EXPECT_FALSE(CreateDirectories(JoinPath(file, L"below")));
    EXPECT_FALSE(FileExists(dir.File(L"missing")));
}

TEST(ExeLocation, PointsAtThisProgram) {
    const std::wstring exe = ExePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(FileExists(exe));
    EXPECT_EQ(ExeDir(), ParentPath(exe));
    EXPECT_TRUE(DirectoryExists(ExeDir()));
}

}  // namespace
}  // namespace qn
