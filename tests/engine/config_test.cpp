/*
 * Tests ParseRemoteConfigText, which reads the server's XML configuration into a RemoteConfig. It
 * covers root attributes with trimming, defaults and clamps, foreground_patch sources with their
 * version folders and mirrors, and the fall-back to the configuration's own folder. It also covers
 * the refusal of HTML pages, other documents and broken XML, each with its own message. The
 * fixture loads the default locale table that is handed to the parser, and LogCapture gathers log
 * lines for the tests that check them. The notice-version helpers are tested as a text round trip
 * at the end.
 */
#include <gtest/gtest.h>

#include "engine/records.h"
#include "log_capture.h"
#include "skin/locale.h"

namespace qn {
namespace {

// Copies each char as one byte, as the body of a download would arrive.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class RemoteConfigTest : public ::testing::Test {
protected:
    RemoteConfigTest() { locale.LoadDefaults(); }

    // The default address has a folder, /cfg/, so a body with no usable source can still fall back
    // to it. The error is cleared first so a case sees only its own message.
    bool Parse(const std::string& body, const std::wstring& config_path = L"http://h/cfg/c.xml") {
        error.clear();
        return ParseRemoteConfigText(Bytes(body), config_path, locale, &config, &error);
    }

    // These outputs survive between Parse calls; a test that parses twice and checks loaded resets
    // config itself.
    LocaleTable locale;
    RemoteConfig config;
    std::wstring error;
};

TEST_F(RemoteConfigTest, SourcesDefaultsAndClamps) {
    test::LogCapture log;
    ASSERT_TRUE(Parse(
        "<rilvane_config run_path=' bin\\game.exe ' notice_ver='3' notice_url='http://h/n.html' notice_width='100'"
        " notice_height='3000' qn_patcher_url='http://h/q.exe' qn_patcher_crc32=' 0x00ABCDEF ' qn_connections='6'>"
        "<other/>"
        "<foreground_patch crcpatch_url='  '/>"
        "<Foreground_Patch crcpatch_url=' http://h/a ' crcversion=' v1 '/>"
        "<foreground_patch crcpatch_url='http://h/b/'/>"
        "<foreground_patch crcpatch_url='http://h/a' crcversion='v1'/>"
        "</rilvane_config>"))
        << error;
    EXPECT_TRUE(config.loaded);
    EXPECT_EQ(config.run_path, L"bin\\game.exe");
    EXPECT_EQ(config.notice_ver, 3);
    EXPECT_EQ(config.notice_url, L"http://h/n.html");
    // A width of 100 comes back as 680, while a height of 3000 is kept as given.
    EXPECT_EQ(config.notice_width, 680);
    EXPECT_EQ(config.notice_height, 3000);
    EXPECT_EQ(config.qn_patcher_url, L"http://h/q.exe");
    EXPECT_TRUE(config.qn_patcher_crc32_valid);
    // The text ' 0x00ABCDEF ' is trimmed and read as hex despite its 0x prefix.
    EXPECT_EQ(config.qn_patcher_crc32, 0x00ABCDEFu);
    EXPECT_EQ(config.qn_connections, 6);
    EXPECT_EQ(config.first_source_url, L"http://h/a");
    EXPECT_EQ(config.first_crcversion, L"v1");
    EXPECT_EQ(config.sources, (std::vector<std::wstring>{L"http://h/a/v1/", L"http://h/b/"}));
    EXPECT_TRUE(log.Contains("foreground_patch (2): crcpatch_url bos, atlandi"));
    EXPECT_TRUE(log.Contains("Config: 2 kaynak, run_path=bin\\game.exe notice_ver=3"));
    EXPECT_TRUE(log.Contains("  kaynak 2: http://h/b/"));
}

TEST_F(RemoteConfigTest, MirrorsOfASource) {
    test::LogCapture log;
    // <MIRROR> shows that tag case is ignored for mirrors too, while <other url> is not taken as a
    // mirror.
    ASSERT_TRUE(Parse(
        "<rilvane_config>"
        "<foreground_patch crcpatch_url='http://h/a' crcversion='v1'>"
        "<mirror url=' http://m1/a '/><MIRROR url='http://m2/a/'/><mirror url=''/><mirror/>"
        "<mirror url='http://h/a'/><mirror url='http://m1/a/'/><other url='http://x/'/>"
        "</foreground_patch>"
        "<foreground_patch crcpatch_url='http://h/b/'/>"
        "<foreground_patch crcpatch_url='http://h/a' crcversion='v1'><mirror url='http://m3/a'/></foreground_patch>"
        "</rilvane_config>"))
        << error;
    EXPECT_EQ(config.sources, (std::vector<std::wstring>{L"http://h/a/v1/", L"http://h/b/"}));
    // The version folder follows onto every mirror; the source itself, empty and repeated ones are not mirrors;
    // the same source named twice gathers the mirrors of both.
    ASSERT_EQ(config.mirrors.size(), 1u);
    EXPECT_EQ(config.mirrors.at(L"http://h/a/v1/"),
              (std::vector<std::wstring>{L"http://m1/a/v1/", L"http://m2/a/v1/", L"http://m3/a/v1/"}));
    EXPECT_TRUE(log.Contains("  kaynak 1 aynasi: http://m2/a/v1/"));
}

TEST_F(RemoteConfigTest, DefaultsWhenAttributesAreMissingOrBad) {
    // A CRC of 'xyz' only marks the CRC invalid and does not fail the parse; a height of 149 comes
    // back as 500.
    ASSERT_TRUE(Parse("<rilvane_config qn_patcher_crc32='xyz' notice_height='149'>"
                      "<foreground_patch crcpatch_url='http://h/a'/></rilvane_config>"));
    EXPECT_EQ(config.sources, std::vector<std::wstring>{L"http://h/a/"});
    EXPECT_FALSE(config.qn_patcher_crc32_valid);
    EXPECT_EQ(config.notice_ver, 0);
    EXPECT_EQ(config.notice_width, 680);
    EXPECT_EQ(config.notice_height, 500);
    EXPECT_EQ(config.qn_connections, 0);
    EXPECT_TRUE(config.run_path.empty());
}

TEST_F(RemoteConfigTest, SerialAndPatcherHash) {
    const std::string hash = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        std::string attributes;
        int64_t serial;
        bool serial_valid;
        bool hash_known;
    };
    // No serial at all counts as valid with 0. A given serial must be plain decimal digits that
    // fit in int64_t, and twenty digits are refused even when the value is 1. A hash one digit
    // short leaves the hash unknown but the parse still succeeds.
    const Case cases[] = {
        {"neither", "", 0, true, false},
        {"both, trimmed", " qn_serial=' 42 ' qn_patcher_sha256=' " + hash + " '", 42, true, true},
        {"the largest serial", " qn_serial='9223372036854775807'", INT64_MAX, true, false},
        {"one more than that", " qn_serial='9223372036854775808'", 0, false, false},
        {"twenty digits", " qn_serial='00000000000000000001'", 0, false, false},
        {"a sign", " qn_serial='+5'", 0, false, false},
        {"negative", " qn_serial='-1'", 0, false, false},
        {"not a number", " qn_serial='5a'", 0, false, false},
        {"a hash one digit short", " qn_patcher_sha256='" + hash.substr(1) + "'", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse("<rilvane_config" + c.attributes + "><foreground_patch crcpatch_url='http://h/a'/>"
                          "</rilvane_config>"))
            << error;
        EXPECT_EQ(config.qn_serial_valid, c.serial_valid);
        if (c.serial_valid) {
            EXPECT_EQ(config.qn_serial, c.serial);
        }
        EXPECT_EQ(config.qn_patcher_sha256_known, c.hash_known);
        if (c.hash_known) {
            // Byte 15 comes from the uppercase "FF" and byte 31 from the lowercase "ff", so hex
            // digits of either case are read.
            EXPECT_EQ(config.qn_patcher_sha256[0], 0x00);
            EXPECT_EQ(config.qn_patcher_sha256[15], 0xFF);
            EXPECT_EQ(config.qn_patcher_sha256[31], 0xFF);
        }
    }
}

TEST_F(RemoteConfigTest, FallsBackToTheConfigurationFolder) {
    test::LogCapture log;
    // The folder is cut at the last slash before the query, so the slash inside "?a=b/c" is not
    // taken as a folder end.
    ASSERT_TRUE(Parse("<rilvane_config/>", L"https://host/dir/name.xml?a=b/c")) << error;
    EXPECT_EQ(config.sources, std::vector<std::wstring>{L"https://host/dir/"});
    EXPECT_EQ(config.first_source_url, L"https://host/dir/");
    EXPECT_TRUE(log.Contains("foreground_patch yok; config klasoru kullaniliyor: https://host/dir/"));

    // config is reset so that loaded reflects only this parse. An address with no folder leaves
    // nothing to fall back to, and the parse fails.
    config = RemoteConfig();
    EXPECT_FALSE(Parse("<rilvane_config/>", L"https://host"));
    EXPECT_EQ(error, L"Sunucu yapılandırmasında indirme adresi (crcpatch_url) yok.");
    EXPECT_FALSE(config.loaded);
}

TEST_F(RemoteConfigTest, UnusableBodies) {
    const std::wstring html = L"Sunucu XML yerine HTML sayfası döndürdü (dosya yolu yanlış olabilir).";
    const std::wstring shape = L"varkelrilvane.config.xml beklenen biçimde değil.";
    struct Case {
        const char* name;
        std::string body;
        std::wstring error;
    };
    // Only a lowercase <html or <!DOCTYPE start gets the HTML message; anything else, including
    // four bytes or capitals, gets the shape message. The root element must itself be
    // rilvane_config, so the tag nested inside another root or inside a comment is not enough.
    const Case cases[] = {
        {"four bytes", "<htm", shape},
        {"html page", "<html><body>Not Found</body></html>", html},
        {"doctype", "<!DOCTYPE html><p>x</p>", html},
        {"capital html tag alone is not recognised", "<HTML><BODY>Not Found</BODY></HTML>", shape},
        {"empty", "", shape},
        // The tag is in the text but the document is something else.
        {"tag inside another root", "<other run_path='evil.exe'><rilvane_config/></other>", shape},
        {"tag in a comment of a page", "<html><!-- <rilvane_config/> --><body>x</body></html>", html},
        {"tag in a comment before another root", "<!-- <rilvane_config/> --><x run_path='evil.exe'/>", shape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Parse(c.body));
        EXPECT_EQ(error, c.error);
    }
    // The unclosed foreground_patch makes the XML itself invalid, and the error then starts with
    // the XML prefix checked by rfind at position 0.
    EXPECT_FALSE(Parse("<rilvane_config run_path='x'><foreground_patch></rilvane_config>"));
    EXPECT_EQ(error.rfind(L"XML hatası: ", 0), 0u) << error;
    EXPECT_FALSE(config.loaded);
}

TEST(NoticeVersion, TextRoundTrip) {
    // NoticeVersionText writes a self-closing root with only notice_ver, and reading it back gives
    // 12. Empty text, another root, a non-number or an unclosed tag all read as 0.
    EXPECT_EQ(NoticeVersionText(12), "<rilvane_config notice_ver='12'/>");
    EXPECT_EQ(NoticeVersionFromText(Bytes(NoticeVersionText(12))), 12);
    EXPECT_EQ(NoticeVersionFromText(Bytes("")), 0);
    EXPECT_EQ(NoticeVersionFromText(Bytes("<a notice_ver='x'/>")), 0);
    EXPECT_EQ(NoticeVersionFromText(Bytes("<rilvane_config notice_ver='4'")), 0);
}

}  // namespace
}  // namespace qn
