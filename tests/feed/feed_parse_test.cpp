// The feed document: what is read, what is ignored, and what makes the whole document invalid.

#include <gtest/gtest.h>

#include <climits>

#include "base/text.h"
#include "feed/feed.h"

namespace qn {
namespace {

// Feeds small XML documents to ParseFeed and checks the FeedData it fills. The tests cover which
// root attributes and child elements are read, how unusual values come out, and that a rejected
// document leaves earlier data in place. Narrow turns the wide fields into UTF-8 so expectations
// can be written as plain strings. The last test covers the lower and upper bounds of
// FeedIntervalMs.
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

// Element and attribute names match without regard to case, and values lose surrounding spaces,
// tabs and newlines. Only item and banner directly under the root are read, so notice and the item
// inside group are skipped. Of five items, only the first three are kept.
TEST(ParseFeed, ReadsStatusPlayersBannerAndItems) {
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Patcher_Feed STATUS=\" online \" online=\" 1200 \" Link=\"\thttps://operator.example/\n\">\n"
        "  <banner type=\"duyuru\" tag=\"DUYURU\" date=\"01.02.2025\" title=\"Eski\" link=\"https://a/1\"/>\n"
        "  <notice title=\"ignored\"/>\n"
        "  <group><item title=\"nested, ignored\"/></group>\n"
        "  <ITEM TYPE=\"guncelleme\" tag=\" YAMA \" date=\"02.02.2025\" title=\"Güncelleme çıktı\" link=\"\"/>\n"
        "  <banner tag=\"YENİ\" title=\"Son\"/>\n"
        "  <item type=\"etkinlik\" title=\"İkinci\"/>\n"
        "  <item type=\"bilgilendirme\" title=\"Üçüncü\"/>\n"
        "  <item type=\"duyuru\" title=\"Dördüncü\"/>\n"
        "  <item type=\"duyuru\" title=\"Beşinci\"/>\n"
        "</Patcher_Feed>\n";
    FeedData data;
    ASSERT_TRUE(ParseFeed(document, &data));
    EXPECT_TRUE(data.loaded);
    EXPECT_EQ("online", Narrow(data.status));
    EXPECT_EQ(1200, data.players);
    EXPECT_EQ("https://operator.example/", Narrow(data.link));

    // Of two banners the last one counts, and it is read whole (missing attributes are empty).
    EXPECT_TRUE(data.has_banner);
    // Empty although the earlier banner had type duyuru: the last banner replaces the whole record
    // rather than filling gaps.
    EXPECT_EQ("", Narrow(data.banner.type));
    EXPECT_EQ("YENİ", Narrow(data.banner.tag));
    EXPECT_EQ("Son", Narrow(data.banner.title));
    EXPECT_EQ("", Narrow(data.banner.link));

    ASSERT_EQ(3u, data.items.size());
    EXPECT_EQ("guncelleme", Narrow(data.items[0].type));
    EXPECT_EQ("YAMA", Narrow(data.items[0].tag));
    EXPECT_EQ("02.02.2025", Narrow(data.items[0].date));
    EXPECT_EQ("Güncelleme çıktı", Narrow(data.items[0].title));
    // An attribute written as empty stays empty.
    EXPECT_EQ("", Narrow(data.items[0].link));
    EXPECT_EQ("İkinci", Narrow(data.items[1].title));
    EXPECT_EQ("Üçüncü", Narrow(data.items[2].title));
}

// Rows without children isolate the root attributes. A missing status reads as offline, but an
// empty one stays empty. Players falls back to -1 when the value is absent, negative, not wholly
// digits or too large; a leading + is allowed, and 0 is kept.
TEST(ParseFeed, RootAttributeRules) {
    struct Case {
        const char* name;
        const char* root_attributes;
        const char* status;
        int64_t players;
    };
    const Case cases[] = {
        {"status missing", "online=\"5\"", "offline", 5},
        {"status empty", "status=\"\"", "", -1},
        {"status kept as written", "status=\"Online\"", "Online", -1},
        {"players missing", "status=\"maintenance\"", "maintenance", -1},
        {"players negative", "online=\"-5\"", "offline", -1},
        {"players zero", "online=\"0\"", "offline", 0},
        {"players with sign", "online=\"+7\"", "offline", 7},
        {"players not a number", "online=\"12 kisi\"", "offline", -1},
        {"players empty", "online=\"\"", "offline", -1},
        {"players too large", "online=\"99999999999999999999\"", "offline", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedData data;
        ASSERT_TRUE(ParseFeed(std::string("<patcher_feed ") + c.root_attributes + "/>", &data));
        EXPECT_EQ(c.status, Narrow(data.status));
        EXPECT_EQ(c.players, data.players);
        EXPECT_FALSE(data.has_banner);
        EXPECT_TRUE(data.items.empty());
    }
}

// Every row is refused, and the FeedData filled beforehand keeps its loaded flag, status, players
// and single item.
TEST(ParseFeed, InvalidDocumentsLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"other root", "<feed status=\"online\"><item title=\"x\"/></feed>"},
        {"mismatched closing tag", "<patcher_feed status=\"online\"><item></banner></patcher_feed>"},
        {"truncated", "<patcher_feed status=\"online\"><item title=\"x\"/>"},
        {"not XML", "status=online"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedData data;
        data.loaded = true;
        data.status = L"online";
        data.players = 42;
        data.items.push_back(FeedItem{L"duyuru", L"T", L"D", L"kept", L""});
        EXPECT_FALSE(ParseFeed(c.bytes, &data));
        EXPECT_TRUE(data.loaded);
        EXPECT_EQ("online", Narrow(data.status));
        EXPECT_EQ(42, data.players);
        ASSERT_EQ(1u, data.items.size());
        EXPECT_EQ("kept", Narrow(data.items[0].title));
    }
}

TEST(ParseFeed, OtherEncodingsAreConverted) {
    // UTF-16 LE with a byte order mark.
    const std::u16string wide = u"<patcher_feed status=\"online\"><item title=\"Şölen\"/></patcher_feed>";
    // Little-endian means each UTF-16 unit is written low byte first, after the FF FE mark.
    std::string utf16 = "\xFF\xFE";
    for (char16_t unit : wide) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    FeedData data;
    ASSERT_TRUE(ParseFeed(utf16, &data));
    ASSERT_EQ(1u, data.items.size());
    EXPECT_EQ("Şölen", Narrow(data.items[0].title));

    // Windows code page 1254: 0xDE is Ş, 0xF6 is ö.
    ASSERT_TRUE(ParseFeed("<patcher_feed><item title=\"\xDE\xF6len\"/></patcher_feed>", &data));
    // Still one item although data already held one from the UTF-16 parse, so a successful parse
    // replaces the list instead of adding to it.
    ASSERT_EQ(1u, data.items.size());
    EXPECT_EQ("Şölen", Narrow(data.items[0].title));
}

// Seconds below 15 become 15000 ms. INT_MAX seconds would overflow when multiplied by 1000; it
// yields 2147483000 instead, which is 2147483 whole seconds, the most that fit in an int of
// milliseconds.
TEST(FeedIntervalMs, NeverBelowFifteenSecondsNorPastAnInt) {
    struct Case {
        int seconds;
        int expected_ms;
    };
    const Case cases[] = {{5, 15000}, {0, 15000}, {-60, 15000}, {15, 15000}, {16, 16000}, {60, 60000},
                          {INT_MAX, 2147483000}};
    for (const Case& c : cases) EXPECT_EQ(c.expected_ms, FeedIntervalMs(c.seconds)) << c.seconds;
}

}  // namespace
}  // namespace qn
