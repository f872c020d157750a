#include <gtest/gtest.h>

#include "engine/records.h"
#include "log_capture.h"

namespace qn {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

struct Expected {
    const wchar_t* path;
    const char* url_path;
    uint32_t crc32;
    uint64_t size;
};

struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::vector<Expected> entries;
    const wchar_t* error;
    std::vector<std::string> log;  // messages that must appear
};

TEST(FileList, Cases) {
    const std::string html_late = std::string(520, ' ') + "<html>\nnot a list\n";
    const Case cases[] = {
        {"three tokens", "0a1b2c3d 1024 data\\file.bin\n", true, {{L"data\\file.bin", "data/file.bin", 0x0a1b2c3d, 1024}},
         L"", {"crclist: 1 dosya"}},
        {"five tokens keep the spaces of the path",
         "DEADBEEF 7 x y  My Folder/a  b.txt  \r\n", true,
         {{L"My Folder\\a  b.txt", "My%20Folder/a%20%20b.txt", 0xdeadbeef, 7}}, L"", {}},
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
         "8 8 temp\\notes.txt\n9 9 data\\qn_a.bin\n10 10 temp2\\qn_a.bin\n11 11 temp\\Quenlor.log.bak\n",
         true,
         {{L"temp\\notes.txt", "temp/notes.txt", 8, 8}, {L"data\\qn_a.bin", "data/qn_a.bin", 9, 9},
          {L"temp2\\qn_a.bin", "temp2/qn_a.bin", 0x10, 10}, {L"temp\\Quenlor.log.bak", "temp/Quenlor.log.bak", 0x11, 11}},
         L"",
         {"Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): temp\\qn_a.bin.part",
          "Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): TEMP\\QN_x.dat",
          "Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): temp\\QUENLO~1.LOG",
          "crclist: 7 gecersiz satir atlandi", "crclist: 4 dosya"}},
        {"byte-order mark spoils the first line", "\xEF\xBB\xBF" "1 2 a.bin\n3 4 b.bin\n", true,
         {{L"b.bin", "b.bin", 3, 4}}, L"", {"crclist: 1 gecersiz satir atlandi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::vector<FileEntry> entries(1);  // must be cleared
        std::wstring error;
        ASSERT_EQ(ParseFileList(Bytes(c.body), &entries, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].path, c.entries[i].path);
            EXPECT_EQ(entries[i].url_path, c.entries[i].url_path);
            EXPECT_EQ(entries[i].crc32, c.entries[i].crc32);
            EXPECT_EQ(entries[i].size, c.entries[i].size);
            EXPECT_TRUE(entries[i].source_url.empty());
        }
        for (const std::string& line : c.log) EXPECT_TRUE(log.Contains(line)) << line;
    }
}

TEST(FileList, MergeLaterSourceWinsAtTheFirstPosition) {
    std::vector<FileEntry> merged;
    std::map<std::wstring, size_t> index;
    MergeFileList({{L"Data\\A.bin", "Data/A.bin", L"", 1, 10}, {L"b.bin", "b.bin", L"", 2, 20}}, L"http://one/",
                  &merged, &index);
    MergeFileList({{L"c.bin", "c.bin", L"", 3, 30}, {L"data\\a.BIN", "data/a.BIN", L"", 4, 40}}, L"http://two/",
                  &merged, &index);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].path, L"data\\a.BIN");
    EXPECT_EQ(merged[0].url_path, "data/a.BIN");
    EXPECT_EQ(merged[0].source_url, L"http://two/");
    EXPECT_EQ(merged[0].crc32, 4u);
    EXPECT_EQ(merged[0].size, 40u);
    EXPECT_EQ(merged[1].path, L"b.bin");
    EXPECT_EQ(merged[1].source_url, L"http://one/");
    EXPECT_EQ(merged[2].path, L"c.bin");
    EXPECT_EQ(merged[2].source_url, L"http://two/");
}

}  // namespace
}  // namespace qn
