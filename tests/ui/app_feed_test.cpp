// The news panel of the showcase skin, fed by a feed on the loopback server that changes while the window
// runs; looked at on the screen and clicked with the mouse.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace qn::test {
namespace {

const char kOnlineFeed[] =
    "<?xml version='1.0' encoding='utf-8'?>"
    "<patcher_feed status='online' online='1234567' link='https://site.example/'>"
    "<banner type='duyuru' tag='DUYURU' date='13 Mart' title='Bahar Festivali başladı!'"
    "  link='https://site.example/festival' />"
    "<item type='guncelleme' tag='GÜNCELLEME' date='12.03' title='Yama 1.4 notları' link='https://site.example/yama' />"
    "<item type='etkinlik' tag='ETKİNLİK' date='10.03' title='Hafta sonu çift deneyim' link='' />"
    "<item type='bilgilendirme' tag='BİLGİ' date='08.03' title='Sunucu taşıma takvimi' link='https://site.example/3' />"
    "</patcher_feed>";

const char kMaintenanceFeed[] =
    "<patcher_feed status='maintenance' online='0' link='https://site.example/bakim'>"
    "<item type='Duyuru' tag='BAKIM' date='14.03' title='Planlı bakım 02:00-04:00' link='' />"
    "<item type='haber' tag='HABER' date='13.03' title='Yeni sunucu' link='https://site.example/yeni' />"
    "</patcher_feed>";

class AppFeedTest : public AppFixture {
protected:
    void LoadShowcase(const std::wstring& feed_url) {
        std::string layout = ReadSkinEntry(L"showcase", L"skin.xml");
        const std::string old_url = "http://127.0.0.1:8080/patch/patcher_feed.xml";
        layout.replace(layout.find(old_url), old_url.size(), U8(feed_url));
        LoadSkin(L"showcase", {{"skin.xml", layout}, {"vitrin.url.xml", UrlFile(ServeUpToDateGame(), "vitrin.locale.xml")}});
    }
    std::string Text(const char* id) const { return U8(State(id).text); }
    // The dot pictures that are drawn.
    std::string VisibleDots() const {
        std::string dots;
        for (const char* id : {"FEED_DOT_ON", "FEED_DOT_OFF", "FEED_DOT_BUSY"})
            if (State(id).visible) dots += std::string(id) + " ";
        return dots;
    }
    // True when the screen shows the background picture, untouched, over a control's rectangle.
    bool ShowsBackground(const SkinImage& screen, const char* id) const {
        const SkinControl& c = skin->controls[Index(id)];
        RECT rect = {};
        GetWindowRect(app->window, &rect);
        for (int y = c.y; y < c.y + c.height; ++y)
            for (int x = c.x; x < c.x + c.width; ++x)
                if (PixelAt(screen, rect.left + x, rect.top + y) !=
                    (skin->background->pixels[static_cast<size_t>(y) * skin->background_width + x] & 0xFFFFFF))
                    return false;
        return true;
    }
};

TEST_F(AppFeedTest, PanelFollowsTheFeedAndOpensItsLinks) {
    const std::wstring feed_url = Serve(L"patcher_feed.xml", kOnlineFeed);
    LoadShowcase(feed_url);
    MakeApp();
    app->feed_interval_ms = 150;
    ASSERT_TRUE(app->Create());
    ASSERT_NE(app->feed, nullptr);
    // Before the first report every status dot is hidden and the texts are the skin's.
    EXPECT_EQ(VisibleDots(), "");

    ASSERT_TRUE(PumpUntil([&] { return Text("FEED_STATUS") == "Sunucu Çevrimiçi" && !app->dirty; }, 20000));
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_EQ(Text("FEED_ONLINE"), "1.234.567 oyuncu");
    EXPECT_EQ(VisibleDots(), "FEED_DOT_ON ");
    EXPECT_FALSE(State("FEED_STATUS").color_override);
    EXPECT_EQ(Text("FEED_BANNER_TITLE"), "Bahar Festivali başladı!");
    EXPECT_EQ(Text("FEED_1_TAG"), "GÜNCELLEME");
    EXPECT_EQ(State("FEED_1_TAG").color, 0xFFE8B460u);
    EXPECT_EQ(State("FEED_2_TAG").color, 0xFFF08A5Au);
    EXPECT_EQ(State("FEED_3_TAG").color, 0xFF8FC4DCu);
    EXPECT_FALSE(State("FEED_BANNER_TAG").color_override);
    const SkinImage online = SettledScreenshot(L"showcase_feed_online");
    EXPECT_EQ(ScreenSurfaceMismatches(online), 0);
    EXPECT_FALSE(ShowsBackground(online, "NEWS_3"));

    // Rows open their own link, or the feed's when they have none.
    for (const auto& click : {std::make_pair("NEWS_1", "https://site.example/yama"),
                              std::make_pair("NEWS_2", "https://site.example/"),
                              std::make_pair("NEWS_BANNER", "https://site.example/festival")}) {
        opened.clear();
        const POINT at = ScreenCenter(click.first);
        ASSERT_TRUE(MouseMoveTo(at.x, at.y));
        MouseButton(true);
        MouseButton(false);
        ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 5000)) << click.first;
        EXPECT_EQ(U8(opened[0]), click.second);
    }

    // The operator switches to maintenance while the window runs.
    ASSERT_TRUE(servers.PutFile(folder + L"\\patcher_feed.xml", kMaintenanceFeed));
    ASSERT_TRUE(PumpUntil([&] { return Text("FEED_STATUS") == "Sunucu Bakımda" && !app->dirty; }, 20000));
    EXPECT_EQ(VisibleDots(), "FEED_DOT_BUSY ");
    EXPECT_TRUE(State("FEED_STATUS").color_override);
    EXPECT_EQ(State("FEED_STATUS").color, 0xFFE8C878u);
    EXPECT_EQ(Text("FEED_ONLINE"), "");
    EXPECT_FALSE(State("FEED_1_TAG").color_override);  // "Duyuru" is not a known type
    EXPECT_FALSE(State("NEWS_3").visible);
    EXPECT_EQ(Text("FEED_3_TITLE"), "");
    EXPECT_EQ(Text("FEED_BANNER_TITLE"), "");  // no banner any more
    ASSERT_TRUE(MouseMoveTo(5, 5));
    const SkinImage maintenance = SettledScreenshot(L"showcase_feed_maintenance");
    EXPECT_EQ(ScreenSurfaceMismatches(maintenance), 0);
    EXPECT_TRUE(ShowsBackground(maintenance, "NEWS_3"));  // the third row is gone from the screen
    // Only the dot changed picture there: the busy dot differs from the online one on screen.
    const POINT dot = ScreenCenter("FEED_DOT_BUSY");
    EXPECT_NE(PixelAt(online, dot.x, dot.y), PixelAt(maintenance, dot.x, dot.y));

    opened.clear();
    const POINT row = ScreenCenter("NEWS_1");
    ASSERT_TRUE(MouseMoveTo(row.x, row.y));
    MouseButton(true);
    MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(U8(opened[0]), "https://site.example/bakim");
}

TEST_F(AppFeedTest, NoFeedInPreviewAndNoDataBeforeTheFirstFeed) {
    // A feed that is not there: the panel says so and keeps its rows.
    LoadShowcase(servers.nginx_url() + L"/" + folder + L"/missing_feed.xml");
    MakeApp();
    app->feed_interval_ms = 150;
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(PumpUntil([&] { return Text("FEED_STATUS") == "Sunucu bilgisi alınamadı"; }, 20000));
    EXPECT_EQ(VisibleDots(), "FEED_DOT_OFF ");
    EXPECT_EQ(State("FEED_STATUS").color, 0xFFB4AEA6u);
    EXPECT_TRUE(State("NEWS_3").visible);
    EXPECT_FALSE(State("FEED_1_TITLE").text_override);

    app.reset();
    MakeApp(true);
    ASSERT_TRUE(app->Create());
    EXPECT_EQ(app->feed, nullptr);
}

TEST_F(AppFeedTest, NoHttpFeedWhenTheSkinWantsHttpsOnly) {
    LoadShowcase(Serve(L"patcher_feed.xml", kOnlineFeed));
    skin->settings.require_https = true;
    MakeApp();
    ASSERT_TRUE(app->Create());
    EXPECT_EQ(app->feed, nullptr);
}

}  // namespace
}  // namespace qn::test
