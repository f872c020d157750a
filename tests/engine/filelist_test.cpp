/*
 * Checks the list parser against text bodies. ParseFileList turns lines of CRC, size and path, or
 * CRC, size, two hash slots and a path that may hold spaces, into FileEntry records. It clears its
 * output, then either succeeds with the valid lines or fails with a message. Duplicate paths,
 * matched regardless of case or slash direction, keep the first position but take the last line's
 * values. Further tests cover the optional skipped-line report, the file-count bound, the serial
 * comment read by FileListSerial, and MergeFileList, which joins lists from several sources
 * through a shared index.
 */
#include <gtest/gtest.h>

#include "engine/records.h"
#include "log_capture.h"

namespace qn {
namespace {

// Copies the characters as raw bytes, so UTF-8 sequences and the byte-order mark reach the parser
// unchanged.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// path is the stored form with backslashes. url_path keeps forward slashes and percent-encodes
// spaces and non-ASCII bytes.
struct Expected {
    const wchar_t* path;
    const char* url_path;
    uint32_t crc32;
    uint64_t size;
};

// When ok is false, only error and an emptied result are checked. log holds substrings that must
// each appear; other messages are not checked.
struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::vector<Expected> entries;
    const wchar_t* error;
    std::vector<std::string> log;  // messages that must appear
};

TEST(FileList, Cases) {
    // The 520 spaces push the <html> marker past the first 512 bytes, so it is not taken as HTML.
    // Its two lines then fail as ordinary bad lines: one has a single token, the other a non-hex
    // CRC.
    const std::string html_late = std::string(520, ' ') + "<html>\nnot a list\n";
    // CRC is hex with an optional 0x and size is decimal, so 12 6 ok.bin gives CRC 0x12 and size
    // 6. Four tokens, a negative size, a .. path, a non-hex CRC and a first line spoiled by a
    // byte-order mark are skipped. Blank lines and lines starting with # or ; are ignored. If
    // every line is bad, the parse fails with their count. An HTML doctype or tag, in any case,
    // fails the list even when valid lines follow. Under temp, qn_ names and Quenlor log, cache
    // and serial names, QUENLO~1.LOG included, are refused, while temp\notes.txt, data\qn_a.bin,
    // temp2\qn_a.bin and temp\Quenlor.log.bak pass.
    const Case cases[] = {
        {"three tokens", "0a1b2c3d 1024 data\\file.bin\n", true, {{L"data\\file.bin", "data/file.bin", 0x0a1b2c3d, 1024}},
         L"", {"crclist: 1 dosya"}},
        {"five tokens keep the spaces of the path",
         "DEADBEEF 7 x y  My Folder/a  b.txt  \r\n", true,
         {{L"My Folder\\a  b.txt", "My%20Folder/a%20%20b.txt", 0xdeadbeef, 7}}, L"", {}},
        {"last line without a line end", "1 2 a.bin\r\n3 4 b.bin", true,
         {{L"a.bin", "a.bin", 1, 2}, {L"b.bin", "b.bin", 3, 4}}, L"", {}},
        {"0x prefix and size zero", "0x00000000 0 empty.dat\n", true, {{L"empty.dat", "empty.dat", 0, 0}}, L"", {}},
        {"comments, blank lines and CRLF",
         "# header\r\n\r\n  ; note\r\n1 2 a.bin\r\n\t\r\n", true, {{L"a.bin", "a.bin", 1, 2}}, L"", {}},
        {"bad lines are skipped and counted",
         "1 2 3 4\nff -1 neg.bin\n11 5 ../up.bin\nzz 5 hex.bin\n12 6 ok.bin\n", true, {{L"ok.bin", "ok.bin", 0x12, 6}},
         L"", {"Gecersiz yol atlandi: ../up.bin", "crclist: 4 gecersiz satir atlandi", "crclist: 1 dosya"}},
        {"last line for a path wins at the first position",
         "1 10 Data\\A.bin\n2 20 b.bin\n3 30 data/a.BIN\n", true,
         {{L"data\\a.BIN", "data/a.BIN", 3, 30}, {L"b.bin", "b.bin", 2, 20}}, L"", {}},
        {"utf-8 path is percent-encoded", "5 1 d\xC3\xBC\xC5\x9F/\xC4\xB1.txt\n", true,
         {{L"d\u00FC\u015F\\\u0131.txt", "d%C3%BC%C5%9F/%C4%B1.txt", 5, 1}}, L"", {}},
        {"empty body", "", true, {}, L"", {"crclist: 0 dosya"}},
        {"only comments", "# a\n; b\n", true, {}, L"", {}},
        {"every line invalid", "1 2\nx y z\n", false, {}, L"crclist okunamadı (2 geçersiz satır).", {}},
        {"html doctype in capitals", "\n<!DOCTYPE HTML>\n1 2 a.bin\n", false, {},
         L"crclist yerine HTML sayfası geldi (dosya yolu yanlış olabilir).", {}},
        {"html tag", "<HTML><body>404</body></HTML>", false, {},
         L"crclist yerine HTML sayfası geldi (dosya yolu yanlış olabilir).", {}},
        {"html marker after byte 512 is just bad lines", html_late, false, {}, L"crclist okunamadı (2 geçersiz satır).",
         {}},
        {"paths onto the engine's own files in temp are refused",
         "1 1 temp\\qn_a.bin.part\n2 2 TEMP/QN_x.dat\n3 3 temp\\Quenlor.log\n4 4 temp\\quenlor.CACHE\n"
         "5 5 temp\\Quenlor.cache.qntmp\n6 6 temp\\QUENLO~1.LOG\n7 7 temp\\qn_dir\\x.bin\n"
         "8 8 temp\\notes.txt\n9 9 data\\qn_a.bin\n10 10 temp2\\qn_a.bin\n11 11 temp\\Quenlor.log.bak\n"
         "12 12 temp\\Quenlor.serial\n",
         true,
         {{L"temp\\notes.txt", "temp/notes.txt", 8, 8}, {L"data\\qn_a.bin", "data/qn_a.bin", 9, 9},
          {L"temp2\\qn_a.bin", "temp2/qn_a.bin", 0x10, 10}, {L"temp\\Quenlor.log.bak", "temp/Quenlor.log.bak", 0x11, 11}},
         L"",
         {"Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): temp\\qn_a.bin.part",
          "Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): TEMP\\QN_x.dat",
          "Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): temp\\QUENLO~1.LOG",
          "crclist: 8 gecersiz satir atlandi", "crclist: 4 dosya"}},
        {"byte-order mark spoils the first line", "\xEF\xBB\xBF" "1 2 a.bin\n3 4 b.bin\n", true,
         {{L"b.bin", "b.bin", 3, 4}}, L"", {"crclist: 1 gecersiz satir atlandi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Pre-filled with one entry to show that the parser clears its output before filling it.
        std::vector<FileEntry> entries(1);  // must be cleared
        std::wstring error;
        ASSERT_EQ(ParseFileList(Bytes(c.body), &entries, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            // A failed parse leaves no partial list behind.
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].path, c.entries[i].path);
            EXPECT_EQ(entries[i].url_path, c.entries[i].url_path);
            EXPECT_EQ(entries[i].crc32, c.entries[i].crc32);
            EXPECT_EQ(entries[i].size, c.entries[i].size);
            // Parsing never sets a source; only MergeFileList does.
            EXPECT_FALSE(entries[i].source_url);
        }
        // Each expected line must appear somewhere in the captured log; other messages are
        // allowed.
        for (const std::string& line : c.log) EXPECT_TRUE(log.Contains(line)) << line;
    }
}

// The two middle tokens of the five-token form may carry sha256= and delta= values, with names in
// any case and order; a - or 0 means none. A value counts only with exactly 64 hex digits. An
// unusable or unknown token drops just that hash, never the line.
TEST(FileList, StrongHashTokens) {
    const std::string a(64, 'a');
    const std::string b = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    struct HashCase {
        const char* name;
        std::string line;
        const char* sha256;  // hex, or nullptr when the entry has none
        const char* delta;
        std::wstring path;
    };
    const HashCase cases[] = {
        {"as the publisher writes it", "1 2 sha256=" + a + " - f.bin", "aaaa", nullptr, L"f.bin"},
        {"both, in the other order, capitals", "1 2 Delta=" + b + " SHA256=" + a + " my f.bin", "aaaa", "0123",
         L"my f.bin"},
        {"the old publisher's zeros", "1 2 0 0 f.bin", nullptr, nullptr, L"f.bin"},
        {"63 digits are no hash", "1 2 sha256=" + a.substr(1) + " - f.bin", nullptr, nullptr, L"f.bin"},
        {"not hexadecimal", "1 2 sha256=" + a.substr(1) + "g - f.bin", nullptr, nullptr, L"f.bin"},
        {"an unknown name", "1 2 md5=" + a + " - f.bin", nullptr, nullptr, L"f.bin"},
        {"the three-token form has no room for one", "1 2 sha256=" + a, nullptr, nullptr, L"sha256=" + std::wstring(64, L'a')},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileEntry> entries;
        std::wstring error;
        ASSERT_TRUE(ParseFileList(Bytes(c.line + "\n"), &entries, &error));
        ASSERT_EQ(entries.size(), 1u);
        // This also covers the three-token case, where the sha256= token is taken as the file
        // name.
        EXPECT_EQ(entries[0].path, c.path);
        EXPECT_EQ(entries[0].sha256_known, c.sha256 != nullptr);
        if (c.sha256) {
            // Only the first two bytes are compared, which is enough to tell the a value (aaaa)
            // from the b value (0123).
            EXPECT_EQ(HexText(entries[0].sha256.data(), 2), c.sha256);
        }
        EXPECT_EQ(entries[0].delta_known, c.delta != nullptr);
        if (c.delta) {
            EXPECT_EQ(HexText(entries[0].delta.data(), 2), c.delta);
        }
    }
    // The last line for a path wins with its hash, or without one.
    std::vector<FileEntry> entries;
    std::wstring error;
    // F.bin matches f.bin, and its line with 0 placeholders replaces the earlier entry entirely,
    // so the sha256 is lost.
    ASSERT_TRUE(ParseFileList(Bytes("1 2 sha256=" + a + " - f.bin\n3 4 0 0 F.bin\n"), &entries, &error));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].crc32, 3u);
    EXPECT_FALSE(entries[0].sha256_known);
}

TEST(FileList, SkippedLinesAreDescribed) {
    // Each line the patcher skips, with its number (comments and blank lines count) and the reason.
    std::vector<FileEntry> entries;
    std::vector<SkippedListLine> skipped(1);  // cleared first
    std::wstring error;
    ASSERT_TRUE(ParseFileList(Bytes("# list\n1 2 a.bin\n1 2\nzz 2 b.bin\n\n1 2 ../c.bin\n1 2 temp/qn_x.part\n"
                                    "1 -2 0 0 d.bin\n"),
                              &entries, &error, &skipped));
    ASSERT_EQ(entries.size(), 1u);
    using Reason = SkippedListLine::Reason;
    const std::vector<std::pair<int, Reason>> expected = {
        {3, Reason::Tokens}, {4, Reason::Numbers}, {6, Reason::Path}, {7, Reason::EngineFile}, {8, Reason::Numbers}};
    ASSERT_EQ(skipped.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(skipped[i].line, expected[i].first) << i;
        EXPECT_EQ(skipped[i].reason, expected[i].second) << i;
    }
    // The report keeps the token count of a short line, and for a bad path the path text as
    // written, slashes unchanged.
    EXPECT_EQ(skipped[0].tokens, 2u);
    EXPECT_EQ(skipped[2].path, "../c.bin");
}

// The bound counts files, not lines: a path named again at the bound is no new file; one file more fails the list.
TEST(FileList, FileCountBound) {
    std::string body;
    // Each line is at most 12 bytes ("1 2 f999999" plus newline) for indices of up to six digits.
    // The 64 covers the lines appended later.
    body.reserve(kFileListMaxEntries * 12 + 64);
    for (size_t i = 0; i < kFileListMaxEntries; ++i) body += "1 2 f" + std::to_string(i) + "\n";
    // F0 names f0 again in another case, so the count stays at the bound and entry 0 takes size 4.
    body += "3 4 F0\n";
    std::vector<FileEntry> entries;
    std::wstring error;
    ASSERT_TRUE(ParseFileList(Bytes(body), &entries, &error));
    EXPECT_EQ(entries.size(), kFileListMaxEntries);
    EXPECT_EQ(entries[0].size, 4u);

    // One new name beyond the bound fails the whole list and empties the result. The message gives
    // the bound as 1000000.
    body += "1 2 one-more\n";
    EXPECT_FALSE(ParseFileList(Bytes(body), &entries, &error));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(error, L"crclist çok fazla dosya listeliyor (en çok 1000000).");
}

// FileListSerial finds the first # qn_serial comment anywhere in the body, allowing leading
// blanks, extra spaces and CR. A missing space after #, a word or a negative number count as no
// serial. The full int64 range is accepted.
TEST(FileList, SerialLine) {
    struct SerialCase {
        const char* name;
        std::string body;
        bool found;
        int64_t serial;
    };
    const SerialCase cases[] = {
        {"first line", "# qn_serial 7\n1 2 a.bin\n", true, 7},
        {"CR LF, blanks, after the entries", "1 2 a.bin\r\n  # qn_serial  12 \r\n", true, 12},
        {"the first one counts", "# qn_serial 3\n# qn_serial 9\n", true, 3},
        {"the largest serial", "# qn_serial 9223372036854775807", true, INT64_MAX},
        {"none", "# made by hand\n1 2 a.bin\n", false, 0},
        {"no space after the mark", "#qn_serial 7\n", false, 0},
        {"not a number", "# qn_serial seven\n", false, 0},
        {"negative", "# qn_serial -7\n", false, 0},
        {"empty body", "", false, 0},
    };
    for (const SerialCase& c : cases) {
        // Starts at -1; the value is compared only when a serial was found.
        int64_t serial = -1;
        EXPECT_EQ(FileListSerial(Bytes(c.body), &serial), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(serial, c.serial) << c.name;
        }
    }
    // The line is a comment to the list itself.
    std::vector<FileEntry> entries;
    std::wstring error;
    test::LogCapture log;
    ASSERT_TRUE(ParseFileList(Bytes("# qn_serial 7\n1 2 a.bin\n"), &entries, &error));
    EXPECT_EQ(entries.size(), 1u);
    // The skipped-line message is absent, so the serial line did not count against the list.
    EXPECT_FALSE(log.Contains("crclist: 1 gecersiz satir atlandi"));
}

// MergeFileList adds each list in turn and records its source URL on every entry. merged and index
// carry over between calls. A later source's line for a known path therefore replaces that entry
// in place, and new paths are appended.
TEST(FileList, MergeLaterSourceWinsAtTheFirstPosition) {
    std::vector<FileEntry> merged;
    std::map<std::wstring, size_t> index;
    // Each FileEntry here is path, url_path, source, CRC and size. The null source is replaced by
    // the URL given to the call.
    MergeFileList({{L"Data\\A.bin", "Data/A.bin", nullptr, 1, 10}, {L"b.bin", "b.bin", nullptr, 2, 20}}, L"http://one/",
                  &merged, &index);
    MergeFileList({{L"c.bin", "c.bin", nullptr, 3, 30}, {L"data\\a.BIN", "data/a.BIN", nullptr, 4, 40}}, L"http://two/",
                  &merged, &index);
    ASSERT_EQ(merged.size(), 3u);
    // Data\A.bin from the first list is matched by data\a.BIN from the second. The second line
    // takes over path, URL, CRC, size and source while keeping position 0.
    EXPECT_EQ(merged[0].path, L"data\\a.BIN");
    EXPECT_EQ(merged[0].url_path, "data/a.BIN");
    EXPECT_EQ(*merged[0].source_url, L"http://two/");
    EXPECT_EQ(merged[0].crc32, 4u);
    EXPECT_EQ(merged[0].size, 40u);
    EXPECT_EQ(merged[1].path, L"b.bin");
    EXPECT_EQ(*merged[1].source_url, L"http://one/");
    EXPECT_EQ(merged[2].path, L"c.bin");
    EXPECT_EQ(*merged[2].source_url, L"http://two/");
}

}  // namespace
}  // namespace qn
