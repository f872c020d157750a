// The news panel: status text, colour and dot, the player count, the rows, tag colours and click targets.
#include "ui/feed_panel.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace qn {
namespace {

// Converts to UTF-8 so the checks can compare against the narrow literals in the cases and print
// readable text when they fail.
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// A minimal skin holding only the controls the mapping is checked against, with one ControlState
// per control at the same index, so a state is found by the position of its control's id.
class Panel {
public:
    Panel() {
        // The fixed controls: four status dots, the status and player-count texts, and the banner
        // button with its tag and title texts.
        const std::pair<ControlKind, const char*> controls[] = {
            {ControlKind::Image, "FEED_DOT_ON"},   {ControlKind::Image, "FEED_DOT_OFF"},
            {ControlKind::Image, "FEED_DOT_BUSY"}, {ControlKind::Image, "FEED_DOT_EXTRA"},
            {ControlKind::Text, "FEED_STATUS"},    {ControlKind::Text, "FEED_ONLINE"},
            {ControlKind::Button, "NEWS_BANNER"},  {ControlKind::Text, "FEED_BANNER_TAG"},
            {ControlKind::Text, "FEED_BANNER_TITLE"},
        };
        for (const auto& c : controls) Add(c.first, c.second);
        // Three news rows, each a NEWS_n button with FEED_n_TAG, _DATE and _TITLE texts; the tests
        // map at most two items, so row 3 shows what happens to an unused row.
        for (int n = 1; n <= 3; ++n) {
            const std::string row = std::to_string(n);
            Add(ControlKind::Button, ("NEWS_" + row).c_str());
            for (const char* part : {"_TAG", "_DATE", "_TITLE"}) Add(ControlKind::Text, ("FEED_" + row + part).c_str());
        }
        // Every Add must come before this resize, because State and VisibleDots index states by
        // the control's position in skin.controls.
        states.resize(skin.controls.size());
    }
    void Add(ControlKind kind, const char* id) {
        SkinControl control;
        control.kind = kind;
        control.id = id;
        skin.controls.push_back(control);
    }
    // Linear search by id; an unknown id records a non-fatal failure and returns the first state
    // so the test can go on.
    ControlState& State(const std::string& id) {
        for (size_t i = 0; i < skin.controls.size(); ++i)
            if (skin.controls[i].id == id) return states[i];
        ADD_FAILURE() << "no control " << id;
        return states[0];
    }
    std::string Text(const std::string& id) { return U8(State(id).text); }
    // Lists the visible FEED_DOT_ controls in skin order, each followed by a space, e.g.
    // "FEED_DOT_ON " when only the online dot shows; rfind(prefix, 0) == 0 is a starts-with test.
    std::string VisibleDots() {
        std::string dots;
        for (size_t i = 0; i < skin.controls.size(); ++i)
            if (skin.controls[i].id.rfind("FEED_DOT_", 0) == 0 && states[i].visible) dots += skin.controls[i].id + " ";
        return dots;
    }
    // Repeated calls map into the same states and link_map, which the last test relies on to see
    // what a second mapping leaves alone.
    void Map(const FeedData& data) { MapFeedToControls(skin, data, &states, &link_map); }

    Skin skin;
    std::vector<ControlState> states;
    std::map<std::string, std::wstring> link_map;
};

// Tag and date are the same for every item, so rows differ only by type, title and link.
FeedItem Item(const wchar_t* type, const wchar_t* title, const wchar_t* link) {
    FeedItem item;
    item.type = type;
    item.tag = L"Etiket";
    item.date = L"12.03";
    item.title = title;
    item.link = link;
    return item;
}

// The feed link set here is the one a row without its own link falls back to.
FeedData Loaded(const wchar_t* status, int64_t players) {
    FeedData data;
    data.loaded = true;
    data.status = status;
    data.players = players;
    data.link = L"https://site.example/";
    return data;
}

// Digits are grouped by three from the right with dots, e.g. 1234567 gives "1.234.567"; values
// under 1000 get no dot and a minus sign stays in front, so -1234 gives "-1.234".
TEST(FeedPanel, ThousandsAreDotted) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {65536, "65.536"}, {1234567, "1.234.567"}, {-1234, "-1.234"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(FormatThousandsDotted(c.first)), c.second);
}

TEST(FeedPanel, StatusTextColourDotAndPlayers) {
    struct Case {
        const char* name;
        bool loaded;
        const wchar_t* status;
        int64_t players;
        const char* text;
        const char* online;
        const char* dots;
        bool colour_override;
        uint32_t colour;
    };
    // Only the exact status "online" gives the on dot and keeps the skin colour; the player count
    // is shown only then, and -1 leaves it empty; "Online" in capitals is treated like offline;
    // unloaded data shows the no-data text with the offline dot.
    const Case cases[] = {
        {"online", true, L"online", 1234567, "Sunucu Çevrimiçi", "1.234.567 oyuncu", "FEED_DOT_ON ", false, 0},
        {"online, small count", true, L"online", 999, "Sunucu Çevrimiçi", "999 oyuncu", "FEED_DOT_ON ", false, 0},
        {"online, count unknown", true, L"online", -1, "Sunucu Çevrimiçi", "", "FEED_DOT_ON ", false, 0},
        {"maintenance", true, L"maintenance", 50, "Sunucu Bakımda", "", "FEED_DOT_BUSY ", true, 0xFFE8C878u},
        {"offline", true, L"offline", 50, "Sunucu Çevrimdışı", "", "FEED_DOT_OFF ", true, 0xFFB4AEA6u},
        {"status compared exactly", true, L"Online", 50, "Sunucu Çevrimdışı", "", "FEED_DOT_OFF ", true, 0xFFB4AEA6u},
        {"never loaded", false, L"", -1, "Sunucu bilgisi alınamadı", "", "FEED_DOT_OFF ", true, 0xFFB4AEA6u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        FeedData data = Loaded(c.status, c.players);
        // Set after Loaded, so the never-loaded case still carries a link and status and shows
        // that loaded alone decides.
        data.loaded = c.loaded;
        panel.Map(data);
        EXPECT_EQ(panel.Text("FEED_STATUS"), c.text);
        EXPECT_EQ(panel.Text("FEED_ONLINE"), c.online);
        EXPECT_EQ(panel.VisibleDots(), c.dots);
        EXPECT_EQ(panel.State("FEED_STATUS").color_override, c.colour_override);
        // The colour is only compared when an override is expected, since otherwise the skin's own
        // colour applies.
        if (c.colour_override) {
            EXPECT_EQ(panel.State("FEED_STATUS").color, c.colour);
        }
    }
}

TEST(FeedPanel, RowsLinksAndTagColours) {
    Panel panel;
    FeedData data = Loaded(L"online", 10);
    data.has_banner = true;
    data.banner = Item(L"duyuru", L"Büyük güncelleme", L"https://site.example/banner");
    // Two items for three rows: the first has an empty link, and the second has a type differing
    // from a known one only in case.
    data.items = {Item(L"guncelleme", L"Yama 1.2", L""), Item(L"Duyuru", L"Bakım", L"https://site.example/2")};
    panel.Map(data);

    EXPECT_EQ(panel.Text("FEED_BANNER_TITLE"), "Büyük güncelleme");
    EXPECT_FALSE(panel.State("FEED_BANNER_TAG").color_override);  // the banner keeps its skin colour
    EXPECT_EQ(U8(panel.link_map["NEWS_BANNER"]), "https://site.example/banner");

    EXPECT_EQ(panel.Text("FEED_1_TITLE"), "Yama 1.2");
    EXPECT_EQ(panel.Text("FEED_1_DATE"), "12.03");
    EXPECT_TRUE(panel.State("FEED_1_TAG").color_override);
    // The same value FeedTagColor gives "guncelleme" in the table below.
    EXPECT_EQ(panel.State("FEED_1_TAG").color, 0xFFE8B460u);
    EXPECT_EQ(U8(panel.link_map["NEWS_1"]), "https://site.example/");  // empty item link: the feed's link

    EXPECT_FALSE(panel.State("FEED_2_TAG").color_override);  // "Duyuru" is not "duyuru"
    EXPECT_EQ(U8(panel.link_map["NEWS_2"]), "https://site.example/2");

    EXPECT_TRUE(panel.State("NEWS_1").visible);
    EXPECT_TRUE(panel.State("NEWS_2").visible);
    // Only as many row buttons are shown as there are items.
    EXPECT_FALSE(panel.State("NEWS_3").visible);
    EXPECT_EQ(panel.Text("FEED_3_TITLE"), "");
    // An unused row's title is overridden with empty text, so the skin's placeholder text does not
    // show.
    EXPECT_TRUE(panel.State("FEED_3_TITLE").text_override);

    // The four known types each have a colour; any other type, including an empty one, gives 0.
    const std::pair<const wchar_t*, uint32_t> colours[] = {
        {L"guncelleme", 0xFFE8B460u}, {L"duyuru", 0xFFD4C08Au}, {L"etkinlik", 0xFFF08A5Au},
        {L"bilgilendirme", 0xFF8FC4DCu}, {L"haber", 0u}, {L"", 0u},
    };
    for (const auto& c : colours) EXPECT_EQ(FeedTagColor(c.first), c.second) << U8(c.first);

    // A failed load later shows the no-data status but leaves the rows as they were.
    FeedData none;
    panel.Map(none);
    EXPECT_EQ(panel.Text("FEED_1_TITLE"), "Yama 1.2");
    EXPECT_TRUE(panel.State("NEWS_2").visible);
}

}  // namespace
}  // namespace qn
