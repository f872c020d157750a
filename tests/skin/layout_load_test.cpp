// Loading a skin: the order of the steps, every fatal error and warning, the fields of each kind of
// control, button picture families, the picture cache, FindControl and HitTest. Packages are built in
// the test from a few small pictures; the two shipped skins are loaded from their folders.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "base/text.h"
#include "layout_fixtures_win.h"
#include "skin/package.h"
#include "skin/skin.h"
#include "skin_folder.h"

namespace qn {
namespace {

using test::SolidPng;

// Copies the characters as raw bytes with no terminating zero, so XML text can become a package
// entry.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The url file used by Minimal: an empty local config path and a remote path with spaces around
// it.
const char kUrlFile[] =
    "<?xml version=\"1.0\"?><url localConfigPath=\"\" remoteConfigPath=\" http://h/c.xml \" "
    "languagePath=\"dil/Test.Locale.xml\"/>";

// Entries keep the order given, and nothing checks for repeated names.
SkinPackage Package(std::initializer_list<std::pair<std::string, std::vector<uint8_t>>> entries) {
    SkinPackage package;
    for (const auto& entry : entries) package.entries.push_back({entry.first, entry.second});
    return package;
}

// A url file, a 40 x 30 background and the layout `skin_xml` (its controls only).
SkinPackage Minimal(const std::string& controls) {
    // The background entry is main.png because, with no background_image attribute, the loader
    // looks for a picture named main, as the FatalErrors cases show.
    return Package({{"rilvanepatch.url.xml", Bytes(kUrlFile)},
                    {"main.png", SolidPng(40, 30, 0xFF101010)},
                    {"skin.xml", Bytes("<skin>" + controls + "</skin>")}});
}

// Appends without replacing, so adding a name that is already present leaves two entries.
void Add(SkinPackage* package, const std::string& name, std::vector<uint8_t> data) {
    package->entries.push_back({name, std::move(data)});
}

// True when `text` begins with `start`. A text shorter than `start` compares unequal and gives
// false.
bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }

// A missing id is recorded as a test failure. A static default control is then returned, so the
// caller's field checks fail instead of dereferencing null.
const SkinControl& Control(const Skin& skin, const char* id) {
    const SkinControl* control = skin.FindControl(id);
    EXPECT_NE(control, nullptr) << id;
    static const SkinControl none;
    return control ? *control : none;
}

TEST(SkinLoad, ShippedSample) {
    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(ReadSkinFolder(Utf8ToWide(QN_SOURCE_DIR "/skins/sample"), &package, &error)) << WideToUtf8(error);
    // Counts every file in the shipped sample folder, so adding or removing one there changes this
    // number.
    EXPECT_EQ(package.entries.size(), 32u);
    Skin skin;
    ASSERT_TRUE(skin.Load(package, &error));
    EXPECT_TRUE(skin.warnings.empty()) << WideToUtf8(skin.warnings.empty() ? L"" : skin.warnings[0]);
    ASSERT_EQ(skin.controls.size(), 9u);
    EXPECT_EQ(skin.background_width, 1280);
    EXPECT_EQ(skin.background_height, 760);
    EXPECT_TRUE(skin.background->has_transparency);
    // The top byte is alpha, and this corner's alpha is zero.
    EXPECT_EQ(skin.background->pixels[0] >> 24, 0u);  // a transparent rounded corner

    const char* order[] = {"REPAIR",   "MINIMIZE", "EXIT",   "IFRAME_MAIN", "PROGRESS_MAIN",
                           "TEXT_MAIN", "TEXT_SUB", "OPTION", "START"};
    // Controls stay in the order the layout lists them.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(skin.controls[i].id, order[i]);
    EXPECT_EQ(Control(skin, "TEXT_MAIN").text, L"Hazırlanıyor...");
    EXPECT_EQ(Control(skin, "TEXT_SUB").text, L"");
    EXPECT_EQ(Control(skin, "TEXT_SUB").color, 0xFFC7B69Bu);
    const SkinControl& frame = Control(skin, "IFRAME_MAIN");
    EXPECT_EQ(frame.kind, ControlKind::Frame);
    EXPECT_EQ(frame.width, 1188);
    EXPECT_EQ(frame.height, 548);
    EXPECT_EQ(frame.link_key, "LAUNCHER_IFRAME");
    // link_key names a locale text and link holds what that key resolved to, so an empty link
    // would mean the key was not found.
    EXPECT_FALSE(frame.link.empty());
    EXPECT_EQ(Control(skin, "OPTION").exec_path, L"config.exe");
    EXPECT_TRUE(Control(skin, "OPTION").enable_on_complete);
    EXPECT_TRUE(Control(skin, "START").enable_on_complete);
    for (const char* id : {"REPAIR", "MINIMIZE", "EXIT", "OPTION", "START"}) {
        const SkinControl& button = Control(skin, id);
        ASSERT_NE(button.image_up, nullptr) << id;
        // Different pointers for over, down and disabled show that the whole picture family was
        // found; a missing state would share the up picture.
        EXPECT_NE(button.image_over, button.image_up) << id;
        EXPECT_NE(button.image_down, button.image_up) << id;
        EXPECT_NE(button.image_disabled, button.image_up) << id;
    }
    EXPECT_NE(Control(skin, "PROGRESS_MAIN").gauge_full, nullptr);
    EXPECT_EQ(skin.url_file, "rilvanepatch.url.xml");
    EXPECT_EQ(skin.locale_file, "rilvanepatch.locale.xml");
    EXPECT_EQ(skin.local_config_path, L"varkelrilvane.config.xml");
    EXPECT_EQ(skin.remote_config_path, L"http://127.0.0.1:8080/patch/rilvane_config.xml");
    EXPECT_EQ(skin.settings.connections, 4);
    EXPECT_TRUE(skin.feed_url.empty());
}

TEST(SkinLoad, ShippedShowcase) {
    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(ReadSkinFolder(Utf8ToWide(QN_SOURCE_DIR "/skins/showcase"), &package, &error));
    Skin skin;
    ASSERT_TRUE(skin.Load(package, &error)) << WideToUtf8(error);
    EXPECT_TRUE(skin.warnings.empty()) << WideToUtf8(skin.warnings.empty() ? L"" : skin.warnings[0]);
    EXPECT_FALSE(skin.feed_url.empty());
    // Every status text and both gauges are there.
    for (const char* id : {"TEXT_MAIN", "TEXT_SUB", "TEXT_TOTAL", "TEXT_PERCENT", "TEXT_SPEED", "TEXT_DNSPEED",
                           "TEXT_ETA", "TEXT_SIZE", "TEXT_VERSION", "TEXT_RILVANE", "PROGRESS_MAIN", "PROGRESS_SUB",
                           "FEED_STATUS", "FEED_ONLINE", "FEED_DOT_ON", "FEED_DOT_OFF", "FEED_DOT_BUSY", "NEWS_BANNER",
                           "NEWS_1", "NEWS_2", "NEWS_3", "FEED_3_TITLE", "IFRAME_MAIN", "URL_NEW"})
        EXPECT_NE(skin.FindControl(id), nullptr) << id;
    // The player's controls, PAUSE with the caption the patcher replaces after the state.
    EXPECT_EQ(Control(skin, "REPAIR").text, L"Dosyaları Onar");
    EXPECT_EQ(Control(skin, "PAUSE").text, L"Duraklat");
    // The key is kept next to the resolved caption so the text can be swapped for the current
    // state later.
    EXPECT_EQ(Control(skin, "PAUSE").text_key, "QN_PAUSE_CAPTION");
    for (const char* id : {"REPAIR", "PAUSE"}) {
        ASSERT_NE(Control(skin, id).image_up, nullptr) << id;
        EXPECT_NE(Control(skin, id).image_disabled, Control(skin, id).image_up) << id;
    }
    // Three buttons share one picture family, decoded once.
    EXPECT_EQ(Control(skin, "OPTION").image_up, Control(skin, "SITE").image_up);
    EXPECT_EQ(Control(skin, "URL_NEW").link, L"http://127.0.0.1:8080/patch/news.html");
}

TEST(SkinLoad, FatalErrors) {
    const std::wstring no_skin = L"Düzenleme mevcut değil.";
    // Takes the package by value and removes only the first entry with that name, so `good` stays
    // intact for later cases.
    auto without = [](SkinPackage package, const std::string& name) {
        for (auto it = package.entries.begin(); it != package.entries.end(); ++it) {
            if (it->name == name) {
                package.entries.erase(it);
                break;
            }
        }
        return package;
    };
    // Replaces the data of every entry with that name, and adds nothing when the name is absent.
    auto replaced = [](SkinPackage package, const std::string& name, const std::string& data) {
        for (auto& entry : package.entries)
            if (entry.name == name) entry.data = Bytes(data);
        return package;
    };
    const SkinPackage good = Minimal("");
    SkinPackage reworded = Minimal("");
    Add(&reworded, "test.locale.xml",
        Bytes("<l><string key=\"ERROR_NO_SKIN\">Skin bozuk.</string></l>"));
    // The locale file is present but skin.xml is gone. The error therefore starts with the
    // locale's ERROR_NO_SKIN text instead of the built-in one, which can only happen if the locale
    // is read before the layout.
    reworded = without(reworded, "skin.xml");
    // A mistyped key must not leave an update that quietly goes without signatures.
    SkinPackage mistyped_key = Minimal("");
    // An update_key with the right prefix but too short a body must make the whole load fail, not
    // just drop the key.
    Add(&mistyped_key, "quenlor.ini", Bytes("[patcher]\nupdate_key=ecdsa-p256:AAAA\n"));

    struct Case {
        const char* name;
        SkinPackage package;
        std::wstring error;      // the whole message, or its start when `prefix` is set
        bool prefix;
    };
    // The cases follow the loader's order of checks: the url file, then the locale, then skin.xml,
    // then the background. An untrimmed background_image name is quoted in the message as written.
    const Case cases[] = {
        {"an update key that is no key", mistyped_key,
         L"quenlor.ini: update_key geçerli bir ECDSA P-256 açık anahtarı değil (beklenen biçim: ecdsa-p256: ve 88 "
         L"karakter base64): ecdsa-p256:AAAA",
         false},
        {"no url file, also no layout: the url file is looked at first", without(without(good, "rilvanepatch.url.xml"), "skin.xml"),
         L"Skin içinde RilvanePatch.url.xml yok.", false},
        {"url file does not parse", replaced(good, "rilvanepatch.url.xml", "<url a=\"1\">"),
         L"rilvanepatch.url.xml okunamadı: ", true},
        {"no skin.xml", without(good, "skin.xml"), no_skin + L" (skin.xml yok)", false},
        {"the locale file is read before the layout", reworded, L"Skin bozuk. (skin.xml yok)", false},
        {"skin.xml does not parse", replaced(good, "skin.xml", "<skin><control></skin>"), L"skin.xml okunamadı: ", true},
        {"no background picture", without(good, "main.png"), no_skin + L" (arka plan görseli yok: main)", false},
        {"background named in the layout", replaced(good, "skin.xml", "<skin background_image=\" Back \"/>"),
         no_skin + L" (arka plan görseli yok:  Back )", false},
        {"undecodable background", replaced(good, "main.png", "not a png"), no_skin + L" (arka plan görseli yok: main)",
         false},
    };
    for (const Case& c : cases) {
        Skin skin;
        std::wstring error;
        // Every case must fail; only `error` is checked, not the fields of `skin`.
        EXPECT_FALSE(skin.Load(c.package, &error)) << c.name;
        if (c.prefix) {
            EXPECT_TRUE(StartsWith(error, c.error)) << c.name;
            // Parse errors end with a position part after the parser's message, and the test finds
            // it by its opening text.
            EXPECT_NE(error.find(L"(satir "), std::wstring::npos) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }

    // The undecodable background is also a warning.
    Skin skin;
    std::wstring error;
    // The decoder's failure becomes a warning prefixed with the file name, and it also causes the
    // fatal error, which names the picture as main with no extension.
    ASSERT_FALSE(skin.Load(replaced(good, "main.png", "not a png"), &error));
    ASSERT_EQ(skin.warnings.size(), 1u);
    EXPECT_EQ(skin.warnings[0], L"main.png: Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).");
}

// Four controls each lack or break a picture in a different way, to show that warnings collect in
// order and never stop the load.
TEST(SkinLoad, WarningsInOrderAndTheLoadGoesOn) {
    SkinPackage package = Minimal(
        "<control type='button' id='A' image='btn_y' width='70' h='20'/>"
        "<control type='image' id='B' image='broken'/>"
        "<control type='gauge' id='C' image='bar'/>"
        "<control type='button' id='D' image='broken'/>");
    Add(&package, "test.locale.xml", Bytes("<l><string key='X'>unclosed</l>"));
    Add(&package, "broken.png", Bytes("garbage"));
    Skin skin;
    std::wstring error;
    ASSERT_TRUE(skin.Load(package, &error));
    // There is one warning for the broken locale file, then one per control in layout order. D
    // gets only the button warning: broken.png already sits in skin.images as a failed entry from
    // B, so it is neither decoded nor warned about again.
    ASSERT_EQ(skin.warnings.size(), 5u);
    EXPECT_TRUE(StartsWith(skin.warnings[0], L"test.locale.xml okunamadı: "));
    EXPECT_EQ(skin.warnings[1], L"Buton görseli yok: btn_y_up");
    EXPECT_EQ(skin.warnings[2], L"broken.png: Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).");
    EXPECT_EQ(skin.warnings[3], L"Gauge görseli yok: bar");
    // The failed picture is remembered: the second button does not decode it again.
    EXPECT_EQ(skin.warnings[4], L"Buton görseli yok: broken_up");
    // The failed decode stays in the cache as an empty picture of width 0.
    EXPECT_EQ(skin.images.at("broken.png").width, 0);
    // Without an up picture a button takes its size from the attributes.
    EXPECT_EQ(Control(skin, "A").width, 70);
    EXPECT_EQ(Control(skin, "A").height, 20);
    // An image control whose picture failed has no size of its own.
    EXPECT_EQ(Control(skin, "B").width, 0);
    // A locale file that does not parse leaves the built-in texts in place.
    EXPECT_EQ(skin.locale.Text("ERROR_NO_SKIN"), L"Düzenleme mevcut değil.");  // built-in texts stay
}

// Type and id are trimmed and compared without case, and ids come out upper-cased. Elements other
// than control are skipped, and each kind picks its width and height attributes in its own order.
TEST(SkinLoad, ControlFieldsByKind) {
    SkinPackage package = Minimal(
        "<control type=' Button ' id=' url_new ' x='5' y='-3' image='btn_x_up.png' size='200' font=''/>"
        "<control type='text' id='t1' text='QN_NEWS' size='3' w='90' color='#80c7b69b' shadow='zz' bold='evet'/>"
        "<control type='TEXT' id='t2' text='Oyna' width='50' w='90' align=' Center ' shadow='#102030'/>"
        "<control type='text' id='t3' align='RIGHT' color='bad' link_url='  literal  '/>"
        "<control type='gauge' id='g1' image='bar' w='7' width='9' height='5'/>"
        "<control type='gauge' id='g2' image_full='bar' image='nothing' image_empty='BAR.png'/>"
        "<control type='gauge' id='g3' image='bar' image_empty='track'/>"
        "<control type='iframe' id='f1' width='300' w='200' h='40' link_url='LAUNCHER_IFRAME'/>"
        "<control type='iframe' id='f2' w='200' height='60' h='40'/>"
        "<control type='image' id='i1' image='solo'/>"
        "<control type='label' id='o1' image='solo' width='10' height='10' exec_path='  run.exe '/>"
        "<note id='ignored'/>"
        "<CONTROL type='button' id='b2' image='solo' enable_on_complete='1'/>");
    // A button family is named by its up picture: btn_x_up.png gives the family btn_x, with _on as
    // over and _ds as disabled. There is no _dn picture here.
    Add(&package, "btn_x_up.png", SolidPng(30, 12, 0xFF00FF00));
    Add(&package, "btn_x_on.png", SolidPng(30, 12, 0xFF00FF01));
    Add(&package, "btn_x_ds.png", SolidPng(30, 12, 0xFF00FF02));
    Add(&package, "bar.png", SolidPng(201, 4, 0xFFFF8000));
    Add(&package, "track.png", SolidPng(201, 4, 0xFF202020));
    Add(&package, "solo.png", SolidPng(11, 13, 0xFF0000FF));
    // The spaces around both locale texts are trimmed when they become links.
    Add(&package, "test.locale.xml", Bytes("<l><string key='LAUNCHER_NEW_URL'>  http://new/  </string>"
                                           "<string key='LAUNCHER_IFRAME'> http://frame/ </string></l>"));
    Skin skin;
    std::wstring error;
    ASSERT_TRUE(skin.Load(package, &error));
    EXPECT_TRUE(skin.warnings.empty());
    // The note element is not counted, but the upper-case CONTROL element is.
    ASSERT_EQ(skin.controls.size(), 12u);

    const SkinControl& button = skin.controls[0];
    EXPECT_EQ(button.kind, ControlKind::Button);
    EXPECT_EQ(button.id, "URL_NEW");
    EXPECT_EQ(button.x, 5);
    EXPECT_EQ(button.y, -3);
    EXPECT_EQ(button.link, L"http://new/");  // trimmed text of LAUNCHER_NEW_URL
    EXPECT_EQ(button.font, L"");
    // size='200' comes out as 96 here, and size='3' comes out as 6 in t1, so in these cases font
    // sizes stay between 6 and 96.
    EXPECT_EQ(button.font_size, 96);
    // With no width attribute, the button's size comes from its 30 x 12 up picture.
    EXPECT_EQ(button.width, 30);
    EXPECT_EQ(button.height, 12);
    ASSERT_NE(button.image_up, nullptr);
    EXPECT_EQ(button.image_up, &skin.images.at("btn_x_up.png"));
    EXPECT_EQ(button.image_over, &skin.images.at("btn_x_on.png"));
    EXPECT_EQ(button.image_down, button.image_over);  // no _dn: the over picture
    EXPECT_EQ(button.image_disabled, &skin.images.at("btn_x_ds.png"));

    const SkinControl& t1 = skin.controls[1];
    // QN_NEWS is a key of the built-in locale texts and is replaced by its text; t2's Oyna is not
    // a key and stays as written.
    EXPECT_EQ(t1.text, L"Haberler");
    EXPECT_EQ(t1.font_size, 6);
    EXPECT_EQ(t1.height, 12);
    EXPECT_EQ(t1.width, 90);  // "w" when there is no "width"
    // An eight-digit colour is read as alpha then RGB, and a six-digit one, like t2's shadow, gets
    // full alpha. An unreadable value falls back: color becomes white, and shadow becomes no
    // shadow with a black colour.
    EXPECT_EQ(t1.color, 0x80C7B69Bu);
    EXPECT_FALSE(t1.has_shadow);
    EXPECT_EQ(t1.shadow_color, 0xFF000000u);
    EXPECT_TRUE(t1.bold);
    // A text control with no font attribute gets the default family, while the button's empty font
    // attribute stays empty.
    EXPECT_EQ(t1.font, L"Tahoma");
    const SkinControl& t2 = skin.controls[2];
    EXPECT_EQ(t2.text, L"Oyna");
    EXPECT_EQ(t2.width, 50);  // text prefers "width"
    EXPECT_EQ(t2.align, TextAlign::Center);
    EXPECT_TRUE(t2.has_shadow);
    EXPECT_EQ(t2.shadow_color, 0xFF102030u);
    const SkinControl& t3 = skin.controls[3];
    EXPECT_EQ(t3.align, TextAlign::Right);
    EXPECT_EQ(t3.color, 0xFFFFFFFFu);
    // A link_url that is not a locale key is taken literally after trimming.
    EXPECT_EQ(t3.link, L"literal");

    const SkinControl& g1 = skin.controls[4];
    EXPECT_EQ(g1.kind, ControlKind::Gauge);
    EXPECT_EQ(g1.width, 7);   // a gauge prefers "w"
    EXPECT_EQ(g1.height, 5);  // then "height"
    // image_full wins over image. image_empty names the same file with other case, so no separate
    // empty picture is set, and the gauge takes its size from the 201 x 4 picture.
    EXPECT_EQ(skin.controls[5].gauge_full, &skin.images.at("bar.png"));
    EXPECT_EQ(skin.controls[5].gauge_empty, nullptr);  // the same picture as the full one
    EXPECT_EQ(skin.controls[5].width, 201);
    EXPECT_EQ(skin.controls[5].height, 4);
    EXPECT_EQ(skin.controls[6].gauge_empty, &skin.images.at("track.png"));
    // g1 and g3 both name bar, so they get the same decoded picture.
    EXPECT_EQ(skin.controls[6].gauge_full, g1.gauge_full);  // one decoded picture shared

    // An iframe prefers width over w and height over h, falling back to the short names: 300 x 40
    // for f1, 200 x 60 for f2.
    EXPECT_EQ(skin.controls[7].width, 300);
    EXPECT_EQ(skin.controls[7].height, 40);
    // f1's link_url is the LAUNCHER_IFRAME key, so the link is that locale text, trimmed.
    EXPECT_EQ(skin.controls[7].link, L"http://frame/");
    EXPECT_EQ(skin.controls[8].width, 200);
    EXPECT_EQ(skin.controls[8].height, 60);

    const SkinControl& image = skin.controls[9];
    EXPECT_EQ(image.kind, ControlKind::Image);
    EXPECT_EQ(image.width, 11);
    EXPECT_EQ(image.height, 13);
    const SkinControl& other = skin.controls[10];
    // The label type maps to Other, which gets no picture and no size even with width and height
    // given.
    EXPECT_EQ(other.kind, ControlKind::Other);
    EXPECT_EQ(other.width, 0);
    EXPECT_EQ(other.image_up, nullptr);
    EXPECT_EQ(other.exec_path, L"run.exe");
    const SkinControl& single = skin.controls[11];
    EXPECT_EQ(single.index, 11);  // other elements are not counted
    EXPECT_TRUE(single.enable_on_complete);
    EXPECT_EQ(single.image_up, image.image_up);
    // When the named picture has no _up family, that one picture serves for up, over, down and
    // disabled.
    EXPECT_EQ(single.image_over, single.image_up);
    EXPECT_EQ(single.image_down, single.image_up);
    EXPECT_EQ(single.image_disabled, single.image_up);
}

// With both game.url.xml and url.xml present, game.url.xml is the one read. background_image is
// matched to back.jpg without case, and feed_url is trimmed.
TEST(SkinLoad, RootAttributesAndReloading) {
    SkinPackage package = Package({{"game.url.xml", Bytes("<u remoteConfigPath='r'/>")},
                                   {"url.xml", Bytes("<u remoteConfigPath='not used'/>")},
                                   {"back.jpg", test::EncodedPicture(L"image/jpeg", 8, 6, 0xFF808080)},
                                   {"skin.xml", Bytes("<skin background_image='BACK' feed_url='  http://f/  ' "
                                                      "feed_refresh='5'><control type='text' id='a'/></skin>")}});
    Skin skin;
    std::wstring error;
    ASSERT_TRUE(skin.Load(package, &error));
    EXPECT_EQ(skin.background, &skin.images.at("back.jpg"));
    EXPECT_EQ(skin.background_width, 8);
    EXPECT_FALSE(skin.background->has_transparency);
    EXPECT_EQ(skin.feed_url, L"http://f/");
    EXPECT_EQ(skin.feed_refresh, 5);
    EXPECT_EQ(skin.url_file, "game.url.xml");
    EXPECT_EQ(skin.remote_config_path, L"r");
    EXPECT_EQ(skin.skin_file, "skin.xml");
    // A second load starts from scratch.
    ASSERT_TRUE(skin.Load(package, &error));
    EXPECT_EQ(skin.controls.size(), 1u);
    EXPECT_EQ(skin.images.size(), 1u);
}

// png is tried before jpg even though main.jpg is listed first. The query is trimmed and
// lower-cased, so an entry with capitals in its own name, like Upper.png, is never found. A given
// extension is tried as written first, so x.png reaches x.png.png only because x.png is absent.
TEST(ResolveImageName, ExtensionsInOrderAndCase) {
    const SkinPackage package = Package({{"main.jpg", {1}},
                                         {"main.png", {1}},
                                         {"photo.jpeg", {1}},
                                         {"x.png.png", {1}},
                                         {"Upper.png", {1}},
                                         {"pic.gif", {1}}});
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"main", "main.png"},       {" Main.PNG ", "main.png"}, {"main.jpg", "main.jpg"}, {"photo", "photo.jpeg"},
        {"x.png", "x.png.png"},     {"pic", "pic.gif"},         {"upper", ""},            {"Upper", ""},
        {"", ""},                   {"   ", ""},                {"missing", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveImageName(package, c.name), c.expected) << c.name;
}

TEST(SkinControl, HitTestAndFindControl) {
    SkinImage picture;
    picture.width = 10;
    picture.height = 4;
    picture.pixels.assign(40, 0xFF000000);
    SkinControl button;
    button.kind = ControlKind::Button;
    button.x = 100;
    button.y = 50;
    button.width = 999;  // the picture decides, not the control's size
    button.image_up = &picture;
    struct Case {
        int x, y;
        bool hit;
    };
    // HitTest uses the up picture's 10 x 4 size, not the control's width. x from 100 to 109 and y
    // from 50 to 53 hit, and one pixel past any edge misses.
    const Case cases[] = {{100, 50, true}, {109, 53, true}, {110, 50, false}, {100, 54, false}, {99, 50, false},
                          {105, 49, false}};
    for (const Case& c : cases) EXPECT_EQ(button.HitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    SkinControl image = button;
    image.kind = ControlKind::Image;
    // Only buttons are hit. An image control with the same picture is never hit, and neither is a
    // button with no up picture.
    EXPECT_FALSE(image.HitTest(100, 50));
    SkinControl bare = button;
    bare.image_up = nullptr;
    EXPECT_FALSE(bare.HitTest(100, 50));

    Skin skin;
    skin.controls.resize(3);
    skin.controls[0].id = "TEXT_MAIN";
    skin.controls[1].id = "START";
    skin.controls[2].id = "START";
    // FindControl ignores case, returns the first of two equal ids, and matches whole ids only.
    EXPECT_EQ(skin.FindControl("start"), &skin.controls[1]);
    EXPECT_EQ(skin.FindControl("Text_Main"), &skin.controls[0]);
    EXPECT_EQ(skin.FindControl("TEXT"), nullptr);
}

}  // namespace
}  // namespace qn
