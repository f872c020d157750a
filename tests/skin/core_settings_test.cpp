/*
 * Checks how LoadSettings turns the bytes of an INI-style settings file into a SkinSettings, and
 * how ChooseUrlFile and LoadUrlFile pick and read the url XML entry of a skin package. Each test
 * builds its input in memory with B and PackageOf, and most run a table of cases whose name is
 * streamed into every expectation. The tables pin down defaults, clamping, boolean words,
 * case-insensitive names and the rule that keys outside the [patcher] section are ignored.
 */
#include "skin/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "skin/package.h"

namespace qn {
namespace {

// Copies each char into one byte unchanged, so escaped bytes in a literal, whether UTF-8 or single
// code-page bytes, reach the parser exactly as written.
std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Entries keep the given order, which the "first .url.xml" case of ChooseUrlFile depends on.
SkinPackage PackageOf(const std::vector<std::pair<std::string, std::string>>& files) {
    SkinPackage package;
    for (const auto& f : files) package.entries.push_back({f.first, B(f.second)});
    return package;
}

// With no bytes at all LoadSettings still returns a full set of values; these are the defaults the
// other tables expect whenever a key is absent, unreadable or outside the section.
TEST(SkinSettings, DefaultsWithoutFile) {
    const SkinSettings s = LoadSettings({});
    EXPECT_EQ(s.title, L"");
    EXPECT_EQ(s.connections, 4);
    EXPECT_EQ(s.segment_mb, 4);
    EXPECT_TRUE(s.close_on_start);
    EXPECT_FALSE(s.auto_start);
    EXPECT_FALSE(s.allow_start_on_error);
    EXPECT_TRUE(s.browser_emulation);
    EXPECT_EQ(s.run_args, L"");
}

TEST(SkinSettings, ValuesClampsAndFallbacks) {
    struct Case {
        const char* name;
        std::string ini;
        int connections;
        int segment_mb;
        bool close_on_start;
        bool auto_start;
        bool allow_start_on_error;
        bool browser_emulation;
    };
    // Read from the rows: connections are clamped to 1 through 8 and segment_mb to 1 through 64 (0
    // gives 1, 50 gives 8, 100 gives 64). Text that is not a whole number, such as "4x", keeps the
    // default, as does an unknown boolean word. Section and key names match in any case, with
    // spaces around "=" and CRLF line ends accepted.
    const Case cases[] = {
        {"connections 0, segment -3", "[patcher]\nconnections=0\nsegment_mb=-3\n", 1, 1, true, false, false, true},
        {"connections 50, segment 100", "[patcher]\nconnections=50\nsegment_mb=100\n", 8, 64, true, false, false, true},
        {"not numbers", "[patcher]\nconnections=abc\nsegment_mb=4x\n", 4, 4, true, false, false, true},
        {"in range", "[patcher]\nconnections=8\nsegment_mb=64\n", 8, 64, true, false, false, true},
        {"boolean words", "[patcher]\nclose_on_start=hayir\nauto_start=EVET\nallow_start_on_error=on\nbrowser_emulation=0\n",
         4, 4, false, true, true, false},
        {"unknown boolean word", "[patcher]\nclose_on_start=maybe\nauto_start=maybe\n", 4, 4, true, false, false, true},
        {"capital section and keys", "[Patcher]\r\nConnections = 2\r\nAUTO_START=yes\r\n", 2, 4, true, true, false, true},
        {"keys outside the section", "connections=2\n[other]\nauto_start=1\n", 4, 4, true, false, false, true},
    };
    for (const Case& c : cases) {
        const SkinSettings s = LoadSettings(B(c.ini));
        EXPECT_EQ(s.connections, c.connections) << c.name;
        EXPECT_EQ(s.segment_mb, c.segment_mb) << c.name;
        EXPECT_EQ(s.close_on_start, c.close_on_start) << c.name;
        EXPECT_EQ(s.auto_start, c.auto_start) << c.name;
        EXPECT_EQ(s.allow_start_on_error, c.allow_start_on_error) << c.name;
        EXPECT_EQ(s.browser_emulation, c.browser_emulation) << c.name;
    }
}

// update_report uses the same boolean words as the other flags, but it starts off, and an unknown
// word leaves it off.
TEST(SkinSettings, UpdateReportIsOffUnlessTurnedOn) {
    const struct {
        const char* ini;
        bool update_report;
    } cases[] = {
        {"", false},
        {"[patcher]\nupdate_report=1\n", true},
        {"[patcher]\nupdate_report=evet\n", true},
        {"[patcher]\nupdate_report=maybe\n", false},
        {"update_report=1\n[patcher]\n", false},  // outside the section
    };
    for (const auto& c : cases) EXPECT_EQ(LoadSettings(B(c.ini)).update_report, c.update_report) << c.ini;
}

TEST(SkinSettings, BandwidthLimit) {
    struct Case {
        const char* name;
        std::string ini;
        int max_kbps;
    };
    // A max_kbps of 0 means no limit: absent, zero, negative and non-numeric values all give 0,
    // while a huge value is capped at 100000000 rather than refused.
    const Case cases[] = {
        {"absent: no limit", "[patcher]\nconnections=4\n", 0},
        {"a limit", "[patcher]\nmax_kbps=2048\n", 2048},
        {"zero: no limit", "[patcher]\nmax_kbps=0\n", 0},
        {"negative: no limit", "[patcher]\nmax_kbps=-5\n", 0},
        {"not a number: no limit", "[patcher]\nmax_kbps=fast\n", 0},
        {"beyond any line: the top", "[patcher]\nmax_kbps=2000000000\n", 100000000},
        {"outside the section", "max_kbps=100\n[patcher]\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadSettings(B(c.ini)).max_kbps, c.max_kbps) << c.name;
}

// Mirrors a file as the builder writes it: a leading ";" comment line, a quoted title with UTF-8
// bytes, and run_args with inner quotes.
TEST(SkinSettings, TextsAsTheBuilderWritesThem) {
    const std::string ini =
        "; Quenlor ayarlari (yapici tarafindan yazilir)\n[patcher]\nTitle = \"Varkel Yama \xC4\xB0ndirici\"\n"
        "connections=4\nsegment_mb=4\nclose_on_start=1\nauto_start=0\nallow_start_on_error=0\n"
        "browser_emulation=1\nrun_args=-console \"-mode 2\"\n";
    // The title loses its surrounding quotes, but run_args keeps its quotes because they are not
    // around the whole value.
    const SkinSettings s = LoadSettings(B(ini));
    EXPECT_EQ(s.title, Utf8ToWide("Varkel Yama \xC4\xB0ndirici"));
    EXPECT_EQ(s.run_args, L"-console \"-mode 2\"");

    // A settings file saved in the Turkish code page still gives the right title.
    EXPECT_EQ(LoadSettings(B("[patcher]\ntitle=\xDD\xFE\xE7\n")).title, Utf8ToWide("\xC4\xB0\xC5\x9F\xC3\xA7"));
}

// update_key takes one or more keys separated by a comma with optional space, the whole value
// optionally quoted; require_https follows the boolean word rules.
TEST(SkinSettings, UpdateKeysAndHttpsOnly) {
    // The generator point of P-256 and a key made with python3-cryptography, in the key text form.
    const std::string g =
        "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==";
    const std::string k =
        "ecdsa-p256:EsOJKqBqMh8L3dRl56xzQgsYZASwodcoQJaToNcZzTwLnLKh01aQTDbK1Akavi/+wl8U5B2S+2Mdpf+Q7KobjA==";
    // Prefix of the refusal message; the rows append the refused text, cut to 100 characters plus
    // "..." when longer.
    const std::wstring refused = Utf8ToWide(
        "quenlor.ini: update_key ge\xC3\xA7" "erli bir ECDSA P-256 a\xC3\xA7\xC4\xB1k anahtar\xC4\xB1 de\xC4\x9Fil "
        "(beklenen bi\xC3\xA7im: ecdsa-p256: ve 88 karakter base64): ");
    struct Case {
        const char* name;
        std::string ini;
        size_t keys;
        std::wstring error;
        bool require_https;
    };
    // One refused key empties the whole list, so keys is 0 even when the other key in the value is
    // good, and the error quotes only the refused piece. An empty value loads no keys and sets no
    // error.
    const Case cases[] = {
        {"none", "[patcher]\ntitle=x\n", 0, L"", false},
        {"one key", "[patcher]\nupdate_key=" + g + "\nrequire_https=1\n", 1, L"", true},
        {"two keys for a rotation, quoted", "[patcher]\nUpdate_Key=\"" + g + ", " + k + "\"\nrequire_https=evet\n", 2,
         L"", true},
        {"an empty value", "[patcher]\nupdate_key=\nrequire_https=maybe\n", 0, L"", false},
        {"one character lost", "[patcher]\nupdate_key=" + g + " " + k.substr(1) + "\n", 0, refused + Utf8ToWide(k.substr(1)),
         false},
        {"a key that is no point of the curve", "[patcher]\nupdate_key=" + g.substr(0, g.size() - 3) + "A==\n", 0,
         refused + Utf8ToWide(g.substr(0, g.size() - 3) + "A=="), false},
        {"a long wrong text is cut", "[patcher]\nupdate_key=" + std::string(150, 'x') + "\n", 0,
         refused + std::wstring(100, L'x') + L"...", false},
        {"a key outside the section counts for nothing", "update_key=nonsense\n[patcher]\n", 0, L"", false},
    };
    for (const Case& c : cases) {
        const SkinSettings s = LoadSettings(B(c.ini));
        EXPECT_EQ(s.update_keys.size(), c.keys) << c.name;
        EXPECT_EQ(s.update_key_error, c.error) << c.name;
        EXPECT_EQ(s.require_https, c.require_https) << c.name;
    }
}

// update_threshold must be a whole number from 1 up to the key count, yet 1 loads with no keys.
// channel falls back to "live", even when blank. min_serial must be a whole number that fits in
// int64. Any bad value leaves that field at its default and fails the load.
TEST(SkinSettings, ThresholdChannelAndMinimumSerial) {
    const std::string g =
        "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==";
    const std::string k =
        "ecdsa-p256:EsOJKqBqMh8L3dRl56xzQgsYZASwodcoQJaToNcZzTwLnLKh01aQTDbK1Akavi/+wl8U5B2S+2Mdpf+Q7KobjA==";
    const std::string two = "[patcher]\nupdate_key=" + g + "," + k + "\n";
    struct Case {
        const char* name;
        std::string ini;
        int threshold;
        const char* channel;
        int64_t min_serial;
        bool loads;  // a typo in any of them must fail the load, never weaken the check
    };
    const Case cases[] = {
        {"defaults", "[patcher]\n", 1, "live", 0, true},
        {"two of two keys, a channel, a minimum", two + "update_threshold=2\nchannel=beta\nmin_serial=41\n", 2, "beta",
         41, true},
        {"a threshold above the number of keys", two + "update_threshold=3\n", 1, "live", 0, false},
        {"a threshold of zero", two + "update_threshold=0\n", 1, "live", 0, false},
        {"a threshold that is no number", two + "update_threshold=iki\n", 1, "live", 0, false},
        {"a threshold of one without keys", "[patcher]\nupdate_threshold=1\n", 1, "live", 0, true},
        {"a minimum serial that is no number", "[patcher]\nmin_serial=12a\n", 1, "live", 0, false},
        {"the largest minimum serial", "[patcher]\nmin_serial=9223372036854775807\n", 1, "live", INT64_MAX, true},
        {"a minimum serial past the largest", "[patcher]\nmin_serial=9223372036854775808\n", 1, "live", 0, false},
        {"an empty channel is live", "[patcher]\nchannel= \n", 1, "live", 0, true},
    };
    for (const Case& c : cases) {
        const SkinSettings s = LoadSettings(B(c.ini));
        // update_key_error is the failure signal for threshold and min_serial too, so its
        // emptiness is what "loads" compares; the text is printed to show which check failed.
        EXPECT_EQ(s.update_key_error.empty(), c.loads) << c.name << ": " << WideToUtf8(s.update_key_error);
        EXPECT_EQ(s.update_threshold, c.threshold) << c.name;
        EXPECT_EQ(s.channel, c.channel) << c.name;
        EXPECT_EQ(s.min_serial, c.min_serial) << c.name;
    }
}

// Order seen in the rows: the preferred name first, then the first entry in package order ending
// in ".url.xml" in any case, and a bare "url.xml" only when nothing else matches. Names such as
// "url.xml.bak" give an empty result.
TEST(SkinUrlFile, ChoosesTheUrlEntry) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* chosen;
    };
    const Case cases[] = {
        {"preferred name wins", {{"game.url.xml", ""}, {"rilvanepatch.url.xml", ""}}, "rilvanepatch.url.xml"},
        {"first .url.xml", {{"url.xml", ""}, {"game.url.xml", ""}, {"other.url.xml", ""}}, "game.url.xml"},
        {"ending ignores case", {{"Game.URL.XML", ""}}, "Game.URL.XML"},
        {"plain url.xml last", {{"skin.xml", ""}, {"url.xml", ""}}, "url.xml"},
        {"none", {{"skin.xml", ""}, {"urlxml", ""}, {"url.xml.bak", ""}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseUrlFile(PackageOf(c.files)), c.chosen) << c.name;
}

// Attributes are read from the root element only: names match in any case, values are trimmed and
// entities decoded, and a child's attribute of the same name is ignored.
TEST(SkinUrlFile, ReadsTheThreeAttributes) {
    struct Case {
        const char* name;
        std::string xml;
        const wchar_t* remote;
        const wchar_t* local;
        const wchar_t* language;
    };
    // A missing or blank local path and a missing language path fall back to default names, but a
    // language path present and empty stays empty; the remote path has no default.
    const Case cases[] = {
        {"sample",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<url localConfigPath=\"varkelrilvane.config.xml\" "
         "remoteConfigPath=\"https://patch.example.com/rilvane_config.xml\" languagePath=\"RilvanePatch.locale.xml\"/>",
         L"https://patch.example.com/rilvane_config.xml", L"varkelrilvane.config.xml", L"RilvanePatch.locale.xml"},
        {"empty local path, no remote", "<url localConfigPath=''/>", L"", L"varkelrilvane.config.xml",
         L"RilvanePatch.locale.xml"},
        {"blank local path", "<url localConfigPath=' \t'/>", L"", L"varkelrilvane.config.xml", L"RilvanePatch.locale.xml"},
        {"names in any case, values trimmed",
         "<x REMOTECONFIGPATH=' http://h/c.xml\n' localconfigpath=' l.xml ' LanguagePath=' lang\\tr.locale.xml '>"
         "<child remoteConfigPath='ignored'/></x>",
         L"http://h/c.xml", L"l.xml", L"lang\\tr.locale.xml"},
        {"present but empty language", "<url languagePath=''/>", L"", L"varkelrilvane.config.xml", L""},
        {"byte-order mark and entities", "\xEF\xBB\xBF<url remoteConfigPath='http://h/c?a=1&amp;b=2'/>",
         L"http://h/c?a=1&b=2", L"varkelrilvane.config.xml", L"RilvanePatch.locale.xml"},
    };
    for (const Case& c : cases) {
        UrlFileValues values;
        std::wstring error;
        ASSERT_TRUE(LoadUrlFile(PackageOf({{"rilvanepatch.url.xml", c.xml}}), &values, &error)) << c.name;
        EXPECT_EQ(values.remote_config_path, c.remote) << c.name;
        EXPECT_EQ(values.local_config_path, c.local) << c.name;
        EXPECT_EQ(values.language_path, c.language) << c.name;
        EXPECT_EQ(values.url_file, "rilvanepatch.url.xml") << c.name;
    }
}

TEST(SkinUrlFile, MissingOrBrokenFileFails) {
    UrlFileValues values;
    std::wstring error;
    EXPECT_FALSE(LoadUrlFile(PackageOf({{"skin.xml", "<skin/>"}}), &values, &error));
    EXPECT_EQ(error, Utf8ToWide("Skin i\xC3\xA7inde RilvanePatch.url.xml yok."));

    EXPECT_FALSE(LoadUrlFile(PackageOf({{"game.url.xml", "<url>\n<x>"}}), &values, &error));
    EXPECT_EQ(error, Utf8ToWide("game.url.xml okunamad\xC4\xB1: Eleman kapanmadi (satir 2)"));

    EXPECT_FALSE(LoadUrlFile(PackageOf({{"url.xml", ""}}), &values, &error));
    EXPECT_EQ(error, Utf8ToWide("url.xml okunamad\xC4\xB1: Kok eleman yok (satir 1)"));

    // An entry chosen by its ending is read even when its stored name has capitals.
    ASSERT_TRUE(LoadUrlFile(PackageOf({{"Game.URL.xml", "<url remoteConfigPath='r'/>"}}), &values, &error));
    // url_file reports the name as stored in the package, capitals included.
    EXPECT_EQ(values.url_file, "Game.URL.xml");
    EXPECT_EQ(values.remote_config_path, L"r");
}

}  // namespace
}  // namespace qn
