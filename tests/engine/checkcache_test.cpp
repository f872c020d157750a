/*
 * Tests the check cache's text form. FormatCheckCacheText writes a QNC1 header, a #run line when a
 * run path is given, and one line per entry: size, last-write time, eight-digit hex CRC, then the
 * path. A #sha256 line follows each entry whose hash is known. ParseCheckCacheText reads such
 * bytes back into a map and a run path. The parse tests seed both outputs first, so they show what
 * a parse always clears and what it leaves alone when the text is ignored.
 */
#include <gtest/gtest.h>

#include "engine/records.h"

namespace qn {
namespace {

// Copies each char as one byte, so the parser gets exactly the bytes a cache file on disk would
// hold.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A last-write time of 2023: far above 2^47, as every real one is.
constexpr uint64_t kRealFileTime = 133500000000000000ull;

TEST(CheckCacheText, WritesTheDocumentedLayout) {
    CheckCache cache;
    cache[L"data\\b.bin"] = {7, 1, 0xff};
    cache[L"a dir\\with space.bin"] = {1024, kRealFileTime, 0x0a1b2c3d};
    // Lines come out in key order, not insertion order: "a dir..." sorts before "data...". The CRC
    // is padded to eight lowercase hex digits (0xff becomes 000000ff), and the path is the rest of
    // the line, space included.
    EXPECT_EQ(FormatCheckCacheText(cache, L"game.exe"),
              "QNC1\r\n#run game.exe\r\n"
              "1024 133500000000000000 0a1b2c3d a dir\\with space.bin\r\n"
              "7 1 000000ff data\\b.bin\r\n");
    // With no entries and an empty run path, only the header line is written and there is no #run
    // line.
    EXPECT_EQ(FormatCheckCacheText(CheckCache(), L""), "QNC1\r\n");
}

TEST(CheckCacheText, RoundTripKeepsRealTimesAndSpaces) {
    CheckCache cache;
    // Two spaces inside the path show that the path is read as the whole rest of the line, not
    // split on blanks.
    cache[L"a dir\\with  two spaces.bin"] = {1024, kRealFileTime, 0x0a1b2c3d};
    // UINT64_MAX and zeros check that the number fields survive the round trip at both ends of
    // their range.
    cache[L"z.bin"] = {0, UINT64_MAX, 0};
    CheckCache loaded;
    std::wstring run_path;
    ParseCheckCacheText(Bytes(FormatCheckCacheText(cache, L"bin\\client.exe")), &loaded, &run_path);
    EXPECT_EQ(run_path, L"bin\\client.exe");
    ASSERT_EQ(loaded.size(), 2u);
    for (const auto& item : cache) {
        ASSERT_EQ(loaded.count(item.first), 1u);
        EXPECT_EQ(loaded[item.first].size, item.second.size);
        EXPECT_EQ(loaded[item.first].last_write, item.second.last_write);
        EXPECT_EQ(loaded[item.first].crc32, item.second.crc32);
    }
}

TEST(CheckCacheText, ReadsOnlyWhatItCanTrust) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::wstring> keys;
        std::wstring run_path;  // "keep" when the file names none
    };
    // Besides a foreign header, a line is dropped when it has only three fields or a field that is
    // not a number of its kind: a negative size, a letter in the time, a CRC that is not hex. A
    // short CRC such as 3 is still read.
    const Case cases[] = {
        {"foreign header is ignored whole", "QNC2\r\n1 2 00000003 a.bin\r\n", {}, L"keep"},
        {"empty file", "", {}, L"keep"},
        {"header may carry blanks", " QNC1 \n1 2 3 a.bin\n", {L"a.bin"}, L"keep"},
        {"three tokens and bad numbers are skipped",
         "QNC1\n1 2 a.bin\n-1 2 3 neg.bin\n1 x 3 time.bin\n1 2 zz crc.bin\n1 2 3 ok.bin\n", {L"ok.bin"}, L"keep"},
        {"keys are lower-cased", "QNC1\n1 2 3 Data\\A.BIN\n", {L"data\\a.bin"}, L"keep"},
        {"run line", "QNC1\n#run  start.exe \n", {}, L"start.exe"},
        {"CR LF and a last line without a line end", "QNC1\r\n1 2 3 a.bin\r\n4 5 6 b b.bin", {L"a.bin", L"b b.bin"},
         L"keep"},
        {"header alone", "QNC1", {}, L"keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckCache cache;
        // Every case ends with exactly the listed keys, so this stale entry shows that the map is
        // cleared even for an empty file or a foreign header.
        cache[L"stale"] = {};
        std::wstring run_path = L"keep";
        ParseCheckCacheText(Bytes(c.text), &cache, &run_path);
        EXPECT_EQ(run_path, c.run_path);
        ASSERT_EQ(cache.size(), c.keys.size());
        for (const std::wstring& key : c.keys) EXPECT_EQ(cache.count(key), 1u);
    }
}

TEST(CheckCacheText, LaterLineForTheSameFileWins) {
    CheckCache cache;
    std::wstring run_path;
    // Keys are lower-cased before they are stored, so "A.bin" replaces the earlier "a.bin" rather
    // than adding a second entry.
    ParseCheckCacheText(Bytes("QNC1\n1 2 00000003 a.bin\n4 5 00000006 A.bin\n"), &cache, &run_path);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[L"a.bin"].size, 4u);
    EXPECT_EQ(cache[L"a.bin"].last_write, 5u);
    EXPECT_EQ(cache[L"a.bin"].crc32, 6u);
}

// Builds an entry whose SHA-256 bytes are all `fill` and marks the hash known, so formatting
// writes a #sha256 line after it.
CheckCacheEntry Hashed(uint64_t size, uint64_t time, uint32_t crc, uint8_t fill) {
    CheckCacheEntry entry{size, time, crc};
    entry.sha256.fill(fill);
    entry.sha256_known = true;
    return entry;
}

TEST(CheckCacheText, Sha256LinesFollowTheirEntries) {
    CheckCache cache;
    cache[L"a dir\\b c.bin"] = Hashed(3, kRealFileTime, 0x0a1b2c3d, 0xab);
    cache[L"old.bin"] = {7, 1, 0xff};  // from a patcher without a key: no hash
    const std::string text = FormatCheckCacheText(cache, L"");
    std::string hex;
    // The hash line holds 64 lowercase hex digits, two for each byte 0xab.
    for (int i = 0; i < 32; ++i) hex += "ab";
    EXPECT_EQ(text, "QNC1\r\n"
                    "3 133500000000000000 0a1b2c3d a dir\\b c.bin\r\n"
                    "#sha256 " + hex + " a dir\\b c.bin\r\n"
                    "7 1 000000ff old.bin\r\n");

    CheckCache loaded;
    std::wstring run_path;
    ParseCheckCacheText(Bytes(text), &loaded, &run_path);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_TRUE(loaded[L"a dir\\b c.bin"].sha256_known);
    EXPECT_EQ(loaded[L"a dir\\b c.bin"].sha256, cache[L"a dir\\b c.bin"].sha256);
    EXPECT_EQ(loaded[L"a dir\\b c.bin"].crc32, 0x0a1b2c3du);
    EXPECT_FALSE(loaded[L"old.bin"].sha256_known);
}

TEST(CheckCacheText, Sha256LineWithoutItsEntrySaysNothing) {
    // Each case has one entry line, so the map always holds one item and only its sha256_known
    // flag differs. The hash is 64 'c' digits, or 62 in the short case.
    const std::string hex(64, 'c');
    struct Case {
        const char* name;
        std::string text;
        bool known;
    };
    const Case cases[] = {
        {"for another file", "QNC1\n1 2 3 a.bin\n#sha256 " + hex + " b.bin\n", false},
        {"before its entry", "QNC1\n#sha256 " + hex + " a.bin\n1 2 3 a.bin\n", false},
        {"a later line for the same file drops it", "QNC1\n1 2 3 a.bin\n#sha256 " + hex + " a.bin\n4 5 6 A.BIN\n",
         false},
        {"path compared like the entry's", "QNC1\n1 2 3 Dir\\A.bin\n#sha256 " + hex + "  dir\\a.BIN \n", true},
        {"short hash", "QNC1\n1 2 3 a.bin\n#sha256 " + hex.substr(2) + " a.bin\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckCache cache;
        std::wstring run_path;
        ParseCheckCacheText(Bytes(c.text), &cache, &run_path);
        ASSERT_EQ(cache.size(), 1u);
        EXPECT_EQ(cache.begin()->second.sha256_known, c.known);
    }
}

}  // namespace
}  // namespace qn
