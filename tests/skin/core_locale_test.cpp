/*
 * Checks the locale table and the free functions around it by what each call returns. A table is
 * filled by LoadDefaults and then layered with LoadXml. Each LoadXml entry adds a key or
 * overwrites one, and the next LoadDefaults puts the built-in set back. Text, TextOr, Format,
 * Resolve and Numbers read whatever the table holds at that moment. The free functions are tested
 * on their own: the escape and %-format rules, the choice of a locale file inside a skin package,
 * and the size, speed, duration and percent formatters that take the style a table derives from
 * its QN_FMT texts.
 */
#include "skin/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "skin/package.h"

namespace qn {
namespace {

// Expected texts are written as UTF-8 bytes, independent of how the table's source is encoded.
std::wstring U(const char* utf8) { return Utf8ToWide(utf8); }

TEST(LocaleTable, BuiltInTexts) {
    LocaleTable table;
    table.LoadDefaults();
    // The built-in set holds exactly 121 distinct keys, so any change to the defaults must update
    // this count.
    EXPECT_EQ(table.size(), 121u);

    // Every key other code reads; only these four are empty by default.
    const char* const keys[] = {
        "CONFIG_LOADING", "CONFIG_APPYING", "RILVANE_PATCH", "RILVANE_MAIN", "RILVANE_PATCH_INIT", "RILVANE_START",
        "RILVANE_STATE_CHECKING", "RILVANE_STATE_DOWNLOADING", "RILVANE_STATE_FINISHED", "RILVANE_DOWNLOAD_SPEED",
        "RILVANE_TOTAL_PROGRESS", "RILVANE_FOREGROUND_PATCH_RUN_GAME", "RILVANE_NOTICE_TITLE",
        "RILVANE_NOTICE_ACCEPT", "RILVANE_NOTICE_REFUSE", "NOTICE", "INVALID_CRC_TABLE", "REMOTE_CONFIG_OPEN_ERROR",
        "FAILED_DOWNLOAD_FILE", "FAILED_WRITE_FILE", "FAILED_CREATE_FILE", "ERROR_LZO_DECOMPRESS", "ERROR_NO_SKIN",
        "CREATE_PROCESS_ERROR_2", "ERROR_EXECUTE_PROCESS", "RUN_PATH_EMPTY", "LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES",
        "INTERNET_OPEN_ERROR", "NEW_PATCHER_START", "QN_RETRY", "QN_GAME_RUNNING", "QN_FILE_IN_USE", "QN_DISK_FULL",
        "QN_WRITING", "QN_REMAINING", "QN_SELF_UPDATE", "QN_ADMIN_QUESTION", "QN_WRITE_DENIED", "QN_CHECK_DETAIL",
        "QN_UP_TO_DATE", "QN_PREVIEW", "QN_CRC_MISMATCH", "QN_HTTP_ERROR", "QN_NET_ERROR", "QN_INVALID_CONFIG",
        "QN_NO_DOWNLOAD_URL", "QN_WAIT_GAME", "QN_NEWS", "QN_INUSE_TITLE", "QN_INUSE_HEAD", "QN_INUSE_FILES",
        "QN_INUSE_PROGRAMS", "QN_INUSE_QUESTION", "QN_INUSE_SYSTEM", "QN_INUSE_SYSTEM_TAG", "QN_INUSE_UNKNOWN",
        "QN_INUSE_MORE", "QN_INUSE_BTN_CLOSE", "QN_INUSE_BTN_RETRY", "QN_INUSE_BTN_CANCEL", "QN_INUSE_CLOSING",
        "QN_INUSE_CLOSE_FAILED", "QN_INUSE_NEED_ADMIN", "QN_INUSE_STOPPED", "QN_FEED_ONLINE", "QN_FEED_MAINTENANCE",
        "QN_FEED_OFFLINE", "QN_FEED_NO_DATA", "QN_FEED_PLAYERS", "QN_SIGNATURE_MISSING", "QN_SIGNATURE_BAD",
        "QN_HASH_MISMATCH", "QN_HASH_MISSING", "QN_ROLLBACK", "QN_HTTPS_REQUIRED", "QN_WRONG_CHANNEL",
        "QN_CONFIG_EXPIRED", "QN_LIST_MISMATCH", "QN_PATCHER_UNAVAILABLE"};
    // Text on a missing key also gives the empty string, so a non-empty result proves each listed
    // key is present and filled.
    for (const char* key : keys) EXPECT_NE(table.Text(key), L"") << key;
    for (const char* key : {"RILVANE_SUB", "LAUNCHER_IFRAME", "LAUNCHER_NEW_URL"}) {
        // TextOr returning the empty text instead of the fallback shows these keys exist with an
        // empty text rather than being absent.
        EXPECT_EQ(table.TextOr(key, L"absent"), L"") << key;
    }

    struct Case {
        const char* key;
        const char* utf8;
    };
    // Lookup ignores ASCII case, as the lower-case first key shows, and an unknown key yields an
    // empty string instead of failing.
    const Case cases[] = {
        {"rilvane_state_checking", "Dosyalar kontrol ediliyor..."},
        {"ERROR_NO_SKIN", "D\xC3\xBCzenleme mevcut de\xC4\x9Fil."},
        {"RILVANE_STATE_DOWNLOADING", "\xC4\xB0ndiriliyor..."},
        {"QN_PREVIEW", "\xC3\x96nizleme"},
        {"CREATE_PROCESS_ERROR_2", "\xC3\x87" "al\xC4\xB1\xC5\x9Ft\xC4\xB1r\xC4\xB1labilir dosya bulunam\xC4\xB1yor"},
        {"INTERNET_OPEN_ERROR", "\xC4\xB0nternet ba\xC4\x9Flant\xC4\xB1s\xC4\xB1 yok (ErrorCode %d)"},
        {"QN_RETRY", "G\xC3\xBCncelleme tamamlanamad\xC4\xB1.\n\n%s\n\nTekrar denemek ister misiniz?"},
        {"QN_INUSE_CLOSE_FAILED", "\xC5\x9Eu program sonland\xC4\xB1r\xC4\xB1lamad\xC4\xB1: %s"},
        {"QN_WRITE_DENIED",
         "Oyun klas\xC3\xB6r\xC3\xBCne y\xC3\xB6netici olarak da yaz\xC4\xB1lam\xC4\xB1yor.\nKlas\xC3\xB6r salt "
         "okunur olabilir ya da Windows G\xC3\xBCvenli\xC4\x9Fi'ndeki \"Denetimli klas\xC3\xB6r eri\xC5\x9Fimi\" "
         "bu klas\xC3\xB6r\xC3\xBC engelliyor olabilir."},
        {"QN_INUSE_QUESTION",
         "Sonland\xC4\xB1r\xC4\xB1lmadan g\xC3\xBCncel dosya kurulamaz ve oyuna giri\xC5\x9F yap\xC4\xB1lamaz.\n"
         "Sonland\xC4\xB1r\xC4\xB1ls\xC4\xB1n m\xC4\xB1? Kaydedilmemi\xC5\x9F veriler kaybolabilir."},
        {"unknown_key", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(table.Text(c.key), U(c.utf8)) << c.key;
    // Format fills the %s markers in order from the list, 3 into the first and 10 into the second.
    EXPECT_EQ(table.Format("QN_CHECK_DETAIL", {L"3", L"10"}), L"3 / 10 dosya");
}

TEST(LocaleTable, LocaleFileOverrides) {
    LocaleTable table;
    table.LoadDefaults();
    // Kept to prove that the overrides add only two keys and that LoadDefaults removes them again.
    const size_t builtin = table.size();
    // Each line probes one reader rule. Keys are trimmed and matched without ASCII case, and
    // entries with an empty or missing key are dropped. The element name is matched without case.
    // A later duplicate replaces the earlier one, and an empty element stores an empty text.
    // Escapes, entities and CDATA are decoded, and only string elements directly under the root
    // count.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rilvane_locale>\n"
        "  <string key=\" qn_news \">Duyurular</string>\n"
        "  <string key=\"\">ignored</string>\n"
        "  <string>no key</string>\n"
        "  <STRING key=\"QN_UP_TO_DATE\">Oyun g\xC3\xBCncel.</STRING>\n"
        "  <string key=\"dup\">first</string>\n"
        "  <string key=\"DUP\">second</string>\n"
        "  <string key=\"QN_PREVIEW\"></string>\n"
        "  <string key=\"esc\">Sentaks tan\xC4\xB1nmad\xC4\xB1(\\'%s\\')\\nA &amp; <![CDATA[<b>]]> \\</string>\n"
        "  <strings key=\"OTHER\">not a string element</strings>\n"
        "  <group><string key=\"NESTED\">nested</string></group>\n"
        "</rilvane_locale>\n";
    std::wstring error = L"unchanged";
    ASSERT_TRUE(table.LoadXml(xml, &error)) << error;
    // A successful load leaves the error string untouched.
    EXPECT_EQ(error, L"unchanged");
    EXPECT_EQ(table.Text("QN_NEWS"), L"Duyurular");
    EXPECT_EQ(table.Text("qn_up_to_date"), U("Oyun g\xC3\xBCncel."));
    // dup and DUP are one key, and the second element wins.
    EXPECT_EQ(table.Text("Dup"), L"second");
    // The backslash escapes, the &amp; entity and the CDATA section are all decoded, while the
    // final backslash, which escapes nothing, is kept.
    EXPECT_EQ(table.Text("esc"), U("Sentaks tan\xC4\xB1nmad\xC4\xB1('%s')\nA & <b> \\"));
    // An empty element still defines the key, so TextOr gives the empty text, not the fallback.
    EXPECT_EQ(table.TextOr("QN_PREVIEW", L"fallback"), L"");
    // An element named strings is not a string element and is skipped.
    EXPECT_EQ(table.TextOr("OTHER", L"fallback"), L"fallback");
    // The string element nested inside group is skipped, because only children of the root are
    // read.
    EXPECT_EQ(table.TextOr("NESTED", L"fallback"), L"fallback");
    // An empty key never matches, even though the file held an element with key="".
    EXPECT_EQ(table.TextOr("", L"fallback"), L"fallback");
    // Only dup and esc are new keys; the other entries overwrite built-in keys or are skipped, so
    // size counts distinct keys.
    EXPECT_EQ(table.size(), builtin + 2);  // DUP and ESC are new

    // A broken file changes nothing and reports the reader's message.
    EXPECT_FALSE(table.LoadXml("<l>\n<string key='QN_NEWS'>x</string>\n", &error));
    // On a parse failure the error receives the reader's message, and the table keeps its earlier
    // contents.
    EXPECT_EQ(error, L"Eleman kapanmadi (satir 3)");
    EXPECT_EQ(table.Text("QN_NEWS"), L"Duyurular");
    // A null error pointer is accepted, and empty input counts as a failure.
    EXPECT_FALSE(table.LoadXml("", nullptr));

    // Reloading the defaults drops every override and restores the built-in text and size.
    table.LoadDefaults();
    EXPECT_EQ(table.Text("QN_NEWS"), L"Haberler");
    EXPECT_EQ(table.size(), builtin);
}

// Only a backslash followed by an apostrophe, a quote, another backslash or n is an escape; any
// other pair, a trailing backslash and the empty string pass through unchanged.
TEST(LocaleTable, Unescape) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Pairs are consumed left to right. Backslash, backslash, n gives one backslash followed by a
    // plain n. Backslash, backslash, backslash, n gives a backslash and then a newline.
    const Case cases[] = {
        {L"(\\'%s\\')", L"('%s')"}, {L"\\\"q\\\"", L"\"q\""}, {L"a\\\\b", L"a\\b"},   {L"1\\n2", L"1\n2"},
        {L"\\t\\x", L"\\t\\x"},     {L"end\\", L"end\\"},     {L"\\\\n", L"\\n"},      {L"\\\\\\n", L"\\\n"},
        {L"\\N", L"\\N"},           {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeLocaleText(c.in), c.out) << c.in;
}

TEST(LocaleTable, FormatTextNeverReadsPastItsArguments) {
    struct Case {
        const wchar_t* format;
        std::vector<std::wstring> args;
        const wchar_t* out;
    };
    // A specifier's flags, width, precision and length letters are consumed, and the next argument
    // is inserted verbatim without padding or cutting, so [%-10.3ls] gives [a]. A specifier with
    // no argument left becomes empty, and %% is one percent sign. An unknown letter, %n, a lone %l
    // and a trailing % or %5 stay literal and take no argument. Extra arguments are ignored.
    const Case cases[] = {
        {L"Kalan: %s", {L"5 dk"}, L"Kalan: 5 dk"},
        {L"%s / %s dosya", {L"3"}, L"3 /  dosya"},
        {L"%d%%", {L"50"}, L"50%"},
        {L"%y", {L"x"}, L"%y"},
        {L"100%", {}, L"100%"},
        {L"[%-10.3ls]", {L"a", L"b"}, L"[a]"},
        {L"%d %u %ld %i %x %X %c %f %g %p %S", {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10", L"11"},
         L"1 2 3 4 5 6 7 8 9 10 11"},
        {L"%n%s", {L"a"}, L"%na"},
        {L"%5", {L"a"}, L"%5"},
        {L"%5y%s", {L"a"}, L"%5ya"},
        {L"%%s %s", {L"a"}, L"%s a"},
        {L"%s%s%s%s", {}, L""},
        {L"only %s", {L"one", L"two", L"three"}, L"only one"},
        {L"%l", {L"a"}, L"%l"},
        {L"", {L"a"}, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.out) << c.format;
    // An embedded null character is not a conversion letter, so all three characters come back
    // unchanged.
    EXPECT_EQ(FormatText(std::wstring(L"%\0s", 3), {L"a"}), std::wstring(L"%\0s", 3));
    // Nine percent signs followed by s: the first eight pair into four literal percent signs, and
    // the ninth starts a %s that takes a.
    EXPECT_EQ(FormatText(std::wstring(9, L'%') + L"s", {L"a"}), std::wstring(4, L'%') + L"a");
}

TEST(LocaleTable, Resolve) {
    LocaleTable table;
    table.LoadDefaults();
    // The override gives LAUNCHER_IFRAME a non-empty text, which shows that Resolve returns a
    // key's text instead of the value itself.
    ASSERT_TRUE(table.LoadXml("<l><string key='LAUNCHER_IFRAME'>http://example.com/</string></l>", nullptr));
    struct Case {
        const char* value;
        std::wstring out;
    };
    // A value that names a key once trimmed, matched without ASCII case, resolves to that key's
    // text, even an empty one. A blank value gives empty. Any other value comes back exactly as
    // given, with its spaces and non-ASCII bytes.
    const Case cases[] = {
        {"LAUNCHER_IFRAME", L"http://example.com/"},
        {" qn_news\t", L"Haberler"},
        {"RILVANE_SUB", L""},
        {"  ", L""},
        {"", L""},
        {"Oyna", L"Oyna"},
        {" Oyna ", L" Oyna "},
        {"Oyun g\xC3\xBCncel", U("Oyun g\xC3\xBCncel")},
    };
    for (const Case& c : cases) EXPECT_EQ(table.Resolve(c.value), c.out) << c.value;

    LocaleTable defaults;
    defaults.LoadDefaults();
    // Under the defaults LAUNCHER_IFRAME is empty, so the URL above came only from the override.
    EXPECT_EQ(defaults.Resolve("LAUNCHER_IFRAME"), L"");
}

TEST(LocaleTable, ToUpperAsciiTouchesOnlyLetters) {
    // Only a to z change; digits, punctuation and the bytes of a multibyte UTF-8 character pass
    // through untouched.
    EXPECT_EQ(ToUpperAscii("qn_news-1.\xC3\xA7z"), "QN_NEWS-1.\xC3\xA7Z");
}

TEST(LocaleTable, ChoosesTheLocaleEntry) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        const wchar_t* language_path;
        const char* chosen;
    };
    // The last component of language_path after either kind of slash is matched without ASCII
    // case. A named file that is absent falls back to rilvanepatch.locale.xml rather than to
    // another .locale.xml entry. A path that names no file takes the first entry, in package
    // order, whose name ends in .locale.xml without regard to case. A bare locale.xml lacks that
    // ending, and with no match the result is empty.
    const Case cases[] = {
        {"named file, folders ignored", {"rilvanepatch.locale.xml", "tr.locale.xml"}, L"lang\\sub/TR.Locale.xml",
         "tr.locale.xml"},
        {"default name", {"a.locale.xml", "rilvanepatch.locale.xml"}, L"RilvanePatch.locale.xml",
         "rilvanepatch.locale.xml"},
        {"named file missing", {"a.locale.xml", "rilvanepatch.locale.xml"}, L"en.locale.xml", "rilvanepatch.locale.xml"},
        {"first by ending", {"skin.xml", "B.LOCALE.XML", "a.locale.xml"}, L"", "B.LOCALE.XML"},
        {"folder only", {"x.locale.xml"}, L"lang\\", "x.locale.xml"},
        {"none", {"skin.xml", "locale.xml"}, L"RilvanePatch.locale.xml", ""},
    };
    for (const Case& c : cases) {
        SkinPackage package;
        // Only names matter to the choice, so the entries carry no data.
        for (const std::string& name : c.entries) package.entries.push_back({name, {}});
        EXPECT_EQ(ChooseLocaleFile(package, c.language_path), c.chosen) << c.name;
    }
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(LocaleTable, ChoosesTheFileForTheInterfaceLanguage) {
    // A skin of today (one Turkish file without a language), and one with several languages, a file that does
    // not parse (it declares English, but cannot be read) and a fallback.
    const std::vector<SkinPackageEntry> today = {{"rilvanepatch.locale.xml", Bytes("<l><string key='A'>a</string></l>")}};
    // broken.locale.xml declares en but cannot be parsed, so en-GB passes it over. In the other
    // files the language attribute is trimmed and read without case, and an underscore counts as a
    // hyphen.
    const std::vector<SkinPackageEntry> several = {
        {"broken.locale.xml", Bytes("<l language='en'><string></l>")},
        {"rilvanepatch.locale.xml", Bytes("<l><string key='A'>a</string></l>")},
        {"rilvanepatch.en.locale.xml", Bytes("<l language=' EN '/>")},
        {"br.locale.xml", Bytes("<l language='pt_BR'/>")},
        {"de.locale.xml", Bytes("<l language='de-DE'/>")},
    };
    struct Case {
        const char* name;
        const std::vector<SkinPackageEntry>* entries;
        const char* ui_language;
        const char* fallback;
        const char* chosen;
    };
    // A file whose language equals the whole tag is taken, and a file tagged only with a primary
    // language matches on the tag's primary part (en-GB finds en), but a regional file needs the
    // whole tag, so pt-PT skips pt_BR. A fallback is matched without case. tr-TR keeps the
    // untagged languagePath file despite the en fallback, while fr-FR uses it. A fallback with no
    // file, no fallback, or an empty interface language all end at languagePath.
    const Case cases[] = {
        {"today's skin, English Windows", &today, "en-US", "", "rilvanepatch.locale.xml"},
        {"today's skin, fallback it lacks", &today, "en-US", "en", "rilvanepatch.locale.xml"},
        {"Turkish Windows, file without language", &several, "tr-TR", "en", "rilvanepatch.locale.xml"},
        {"primary language", &several, "en-GB", "", "rilvanepatch.en.locale.xml"},
        {"whole tag, underscore and case", &several, "PT-br", "en", "br.locale.xml"},
        {"other region of a tagged file: fallback", &several, "pt-PT", "en", "rilvanepatch.en.locale.xml"},
        {"whole tag of a regional file", &several, "de-DE", "en", "de.locale.xml"},
        {"no file, fallback named", &several, "fr-FR", "EN", "rilvanepatch.en.locale.xml"},
        {"no file, no fallback: languagePath", &several, "fr-FR", "", "rilvanepatch.locale.xml"},
        {"no file, fallback missing", &several, "fr-FR", "it", "rilvanepatch.locale.xml"},
        {"language unknown: languagePath", &several, "", "en", "rilvanepatch.locale.xml"},
    };
    for (const Case& c : cases) {
        SkinPackage package;
        package.entries = *c.entries;
        // languagePath is passed in mixed case while the entry is lower case, so this name match
        // also ignores case.
        EXPECT_EQ(ChooseLocaleFileForLanguage(package, L"RilvanePatch.locale.xml", c.ui_language, c.fallback),
                  c.chosen)
            << c.name;
    }
}

TEST(LocaleTable, NumbersFollowTheLocale) {
    LocaleTable turkish;
    turkish.LoadDefaults();
    LocaleTable english;
    english.LoadDefaults();
    // The English table replaces the decimal mark and each unit template; the %% in the percent
    // template is a literal percent sign under the format rules above.
    ASSERT_TRUE(english.LoadXml("<l language='en'><string key='QN_FMT_DECIMAL'>.</string>"
                                "<string key='QN_FMT_SPEED'>%s/s</string><string key='QN_FMT_SECONDS'>%s s</string>"
                                "<string key='QN_FMT_MINUTES'>%s min %s s</string>"
                                "<string key='QN_FMT_HOURS'>%s h %s min</string>"
                                "<string key='QN_FMT_PERCENT'>%s%%</string>"
                                "<string key='QN_FMT_ERROR_CODE'>Error code %s</string>"
                                "<string key='QN_FMT_GB'>%s GiB</string></l>",
                                nullptr));
    // A unit before its number, and a separator longer than one character.
    LocaleTable odd;
    odd.LoadDefaults();
    // The decimal mark is given as a numeric character reference and decoded by the XML reader.
    // The KB and percent templates put the unit first, and the minutes template keeps a single %s.
    ASSERT_TRUE(odd.LoadXml("<l><string key='QN_FMT_DECIMAL'>&#x2396;</string><string key='QN_FMT_KB'>KB %s</string>"
                            "<string key='QN_FMT_PERCENT'>%% %s</string><string key='QN_FMT_MINUTES'>%s</string></l>",
                            nullptr));
    struct Case {
        const char* name;
        const LocaleTable* table;
        // A captureless lambda converts to this plain function pointer, so each case carries its
        // own formatter call.
        std::wstring (*format)(const NumberStyle&);
        const wchar_t* text;
    };
    // Sizes step by 1024 with one decimal: 1536 / 1024 = 1.5, and 5368709120 / 1024^3 = 5.0, while
    // 1023 stays in bytes with no decimal. The speed 3984588.8 is 3.8 x 1048576. Durations: 3599 s
    // is 59 min 59 s, and 60 s is 1 min 00 s. 90061 s is 25 h 1 min 1 s, shown as 25 h 01 min, so
    // hours never roll into days and the second unit is two digits.
    const Case cases[] = {
        {"tr size", &turkish, [](const NumberStyle& s) { return FormatSize(1536, s); }, L"1,5 KB"},
        {"tr speed", &turkish, [](const NumberStyle& s) { return FormatSpeed(3984588.8, s); }, L"3,8 MB/sn"},
        {"tr duration", &turkish, [](const NumberStyle& s) { return FormatDuration(3599, s); }, L"59 dk 59 sn"},
        {"tr hours", &turkish, [](const NumberStyle& s) { return FormatDuration(90061, s); }, L"25 sa 01 dk"},
        {"tr percent", &turkish, [](const NumberStyle& s) { return FormatPercent(62, s); }, L"%62"},
        {"tr error", &turkish, [](const NumberStyle& s) { return Win32ErrorText(0xFFFFFFFFu, s); },
         L"Hata kodu 4294967295"},
        {"en bytes", &english, [](const NumberStyle& s) { return FormatSize(1023, s); }, L"1023 B"},
        {"en speed", &english, [](const NumberStyle& s) { return FormatSpeed(3984588.8, s); }, L"3.8 MB/s"},
        {"en size GB", &english, [](const NumberStyle& s) { return FormatSize(5368709120ull, s); }, L"5.0 GiB"},
        {"en seconds", &english, [](const NumberStyle& s) { return FormatDuration(59, s); }, L"59 s"},
        {"en minutes", &english, [](const NumberStyle& s) { return FormatDuration(60, s); }, L"1 min 00 s"},
        {"en hours", &english, [](const NumberStyle& s) { return FormatDuration(3600, s); }, L"1 h 00 min"},
        {"en percent", &english, [](const NumberStyle& s) { return FormatPercent(62, s); }, L"62%"},
        {"en error", &english, [](const NumberStyle& s) { return Win32ErrorText(0xFFFFFFFFu, s); },
         L"Error code 4294967295"},
        {"unit first, long separator", &odd, [](const NumberStyle& s) { return FormatSize(1536, s); },
         L"KB 1\u23965"},
        {"percent with a space", &odd, [](const NumberStyle& s) { return FormatPercent(7, s); }, L"% 7"},
        {"template dropping a number", &odd, [](const NumberStyle& s) { return FormatDuration(61, s); }, L"1"},
    };
    // Numbers() builds the style from the table's current texts, so the same formatter output
    // differs per table.
    for (const Case& c : cases) EXPECT_EQ(c.format(c.table->Numbers()), c.text) << c.name;
}

}  // namespace
}  // namespace qn
