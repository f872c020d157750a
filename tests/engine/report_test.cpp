/*
 * Checks that FormatUpdateReport writes its fields in a fixed order, escapes text and rounds
 * seconds to tenths. Also checks that FailureKeyOf maps a shown failure message back to the locale
 * key whose wording produced it, or to OTHER when none matches.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include "skin/locale.h"

namespace qn {
namespace {

TEST(UpdateReport, DocumentHasEveryFieldInOrder) {
    UpdateReport r;
    r.outcome = "failure";
    r.failure_key = "QN_DISK_FULL";
    r.stage = "disk_space";
    r.repair = true;
    // The value is above 32 bits, so the document must carry the full 64-bit decimal.
    r.bytes_downloaded = 123456789012ull;
    r.bytes_saved_by_delta = 42;
    // 3249 ms is written as seconds 3.2, with one decimal place.
    r.milliseconds = 3249;
    r.files_listed = 20000;
    r.files_to_update = 17;
    r.files_updated = 3;
    r.patcher_version = "1.2.3.4";
    EXPECT_EQ(FormatUpdateReport(r),
              "{\"format\":1,\"patcher_version\":\"1.2.3.4\",\"outcome\":\"failure\",\"failure_key\":\"QN_DISK_FULL\","
              "\"stage\":\"disk_space\",\"repair\":true,\"bytes_downloaded\":123456789012,\"bytes_saved_by_delta\":42,"
              "\"seconds\":3.2,\"files_listed\":20000,\"files_to_update\":17,\"files_updated\":3}");
    // Text that is not an identifier is escaped, never written raw into the document.
    UpdateReport odd;
    odd.patcher_version = "1\"\\\n";
    // 60 ms appears as 0.1, not 0.0, so the value is rounded to the nearest tenth rather than cut
    // off.
    odd.milliseconds = 60;
    const std::string text = FormatUpdateReport(odd);
    EXPECT_NE(text.find("\"patcher_version\":\"1\\\"\\\\\\u000a\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"seconds\":0.1,"), std::string::npos) << text;
}

TEST(UpdateReport, FailureKeyFromTheMessage) {
    LocaleTable turkish;
    turkish.LoadDefaults();
    LocaleTable english;
    english.LoadDefaults();
    // The English table overrides two keys on top of the defaults, so its disk-full wording
    // replaces the default one.
    ASSERT_TRUE(english.LoadXml("<l><string key='QN_DISK_FULL'>Not enough disk space. Needed: %s</string>"
                                "<string key='QN_HTTP_ERROR'>Server error (HTTP %s): %s</string></l>",
                                nullptr));
    struct Case {
        const char* name;
        const LocaleTable* locale;
        std::wstring message;
        const char* key;
    };
    // Matching tolerates filled-in placeholders, extra lines after a line break, the short form
    // without the placeholder part, and a trailing note in parentheses. With the English table the
    // default disk-full text no longer matches. Empty or unknown text gives OTHER.
    const Case cases[] = {
        {"disk full with the question", &turkish, L"Diskte yeterli boş alan yok. Gereken: 7 MB\nZ: ...", "QN_DISK_FULL"},
        {"disk full, short form of a write", &turkish, L"Diskte yeterli boş alan yok.", "QN_DISK_FULL"},
        {"configuration", &turkish, L"Konfigürasyon uzaktan açılamadı\nHTTP 404 (dosya sunucuda yok)",
         "REMOTE_CONFIG_OPEN_ERROR"},
        {"file list of the second source", &turkish, L"Sunucu ile bağlantı kesildi / arızalı. (kaynak 2)\nx",
         "INVALID_CRC_TABLE"},
        {"server error", &turkish, L"Sunucu hatası (HTTP 500): a.bin", "QN_HTTP_ERROR"},
        {"no network", &turkish, L"İnternet bağlantısı yok (ErrorCode 5)", "INTERNET_OPEN_ERROR"},
        {"a write", &turkish, L"Dosya yazılamıyor.\ndata\\a.pak", "FAILED_WRITE_FILE"},
        {"stopped in the in-use dialog", &turkish, L"Güncelleme durduruldu: dosya kullanımda.\na.bin",
         "QN_INUSE_STOPPED"},
        {"a skin's own wording", &english, L"Not enough disk space. Needed: 3 MB\nC: ...", "QN_DISK_FULL"},
        {"a skin's own wording, no Turkish match", &english, L"Diskte yeterli boş alan yok. Gereken: 1 MB", "OTHER"},
        {"no known text", &turkish, L"Güncelleme başlatılamadı.\nx", "OTHER"},
        {"empty", &turkish, L"", "OTHER"},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureKeyOf(*c.locale, c.message), c.key) << c.name;
}

}  // namespace
}  // namespace qn
