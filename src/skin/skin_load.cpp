// Loading the skin: settings, url file, locale file, then the layout and its pictures. Portable: pictures
// go through DecodeImage, which is GDI+ in the Windows build and a header reader in the native one.
#include "skin/skin.h"

#include <new>

#include "base/text.h"
#include "base/values.h"
#include "skin/image_names.h"
#include "skin/package.h"
#include "skin/settings.h"
#include "skin/skin_check.h"
#include "xml/xml.h"

namespace qn {

namespace {

// The "type" attribute, trimmed and lower-cased, is matched against these names, so "Button" and
// "BUTTON" both read as a button; a type not listed leaves the control's kind at SkinControl's
// default. SkinControlTypes hands this same table to the name checker.
const std::vector<ControlTypeName> kControlTypes = {{"button", ControlKind::Button}, {"text", ControlKind::Text},
                                                    {"gauge", ControlKind::Gauge}, {"iframe", ControlKind::Frame},
                                                    {"image", ControlKind::Image}};

// Every attribute ControlReader::Read looks at.
const std::vector<std::string> kControlAttributes = {
    "type",   "id",   "x",    "y",     "image",  "link_url", "exec_path", "enable_on_complete", "text",
    "color",  "shadow", "bold", "size", "font", "align", "width", "w", "height", "h", "image_full", "image_empty",
    "acc_name"};

// LoadParts reads these from the root element; SkinRootAttributes exposes them so the checker
// reports any other root attribute.
const std::vector<std::string> kRootAttributes = {"background_image", "feed_url", "feed_refresh"};

// The ids the window, the status display and the feed panel act on.
const std::vector<KnownControlId> kKnownIds = {
    {"START", ControlKind::Button},        {"EXIT", ControlKind::Button},
    {"QUIT", ControlKind::Button},         {"CLOSE", ControlKind::Button},
    {"MINIMIZE", ControlKind::Button},     {"OPTION", ControlKind::Button},
    {"REPAIR", ControlKind::Button},       {"PAUSE", ControlKind::Button},
    {"URL_NEW", ControlKind::Button},      {"NEWS_BANNER", ControlKind::Button},
    {"NEWS_1", ControlKind::Button},       {"NEWS_2", ControlKind::Button},
    {"NEWS_3", ControlKind::Button},       {"TEXT_MAIN", ControlKind::Text},
    {"TEXT_SUB", ControlKind::Text},       {"TEXT_RILVANE", ControlKind::Text},
    {"TEXT_DNSPEED", ControlKind::Text},   {"TEXT_PERCENT", ControlKind::Text},
    {"TEXT_TOTAL", ControlKind::Text},     {"TEXT_SIZE", ControlKind::Text},
    {"TEXT_SPEED", ControlKind::Text},     {"TEXT_ETA", ControlKind::Text},
    {"TEXT_VERSION", ControlKind::Text},   {"FEED_STATUS", ControlKind::Text},
    {"FEED_ONLINE", ControlKind::Text},    {"FEED_BANNER_TAG", ControlKind::Text},
    {"FEED_BANNER_DATE", ControlKind::Text}, {"FEED_BANNER_TITLE", ControlKind::Text},
    {"FEED_1_TAG", ControlKind::Text},     {"FEED_1_DATE", ControlKind::Text},
    {"FEED_1_TITLE", ControlKind::Text},   {"FEED_2_TAG", ControlKind::Text},
    {"FEED_2_DATE", ControlKind::Text},    {"FEED_2_TITLE", ControlKind::Text},
    {"FEED_3_TAG", ControlKind::Text},     {"FEED_3_DATE", ControlKind::Text},
    {"FEED_3_TITLE", ControlKind::Text},   {"PROGRESS_MAIN", ControlKind::Gauge},
    {"PROGRESS_SUB", ControlKind::Gauge},  {"FEED_DOT_ON", ControlKind::Image},
    {"FEED_DOT_OFF", ControlKind::Image},  {"FEED_DOT_BUSY", ControlKind::Image},
};

// Copies the bytes as they are; each caller passes the result through NormalizeToUtf8 before
// parsing.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A presence test only, so IntOfEither can let a present `first` win even when its value equals
// the default.
bool HasAttribute(const XmlElement& element, const char* name) { return element.FindAttribute(name) != nullptr; }

// The value of `first` when present, else of `second` when present, else `default_value`.
int IntOfEither(const XmlElement& element, const char* first, const char* second, int default_value) {
    // Example: width="200" w="150" gives 200; w="150" alone gives 150; neither gives
    // default_value.
    if (HasAttribute(element, first)) return element.AttributeInt(first, default_value);
    if (HasAttribute(element, second)) return element.AttributeInt(second, default_value);
    return default_value;
}

// Turns one control element into a SkinControl, loading its pictures into the skin's cache through
// Skin::Image and adding warnings to skin.warnings. It holds references to both, so it must not
// outlive them. LoadParts creates it only after the locale is loaded, because texts and links are
// resolved while reading.
class ControlReader {
public:
    ControlReader(Skin& skin, const SkinPackage& package) : skin_(skin), package_(package) {}

    // `index` is the ordinal among control elements. Attributes every kind shares are read first,
    // then the kind decides the size and which pictures load.
    SkinControl Read(const XmlElement& element, int index) {
        SkinControl c;
        c.index = index;
        // Lower-casing the type and upper-casing the id makes both matches ignore case: id="start"
        // becomes START.
        const std::string type = ToLowerAscii(TrimAscii(element.Attribute("type", "")));
        c.id = ToUpperAscii(TrimAscii(element.Attribute("id", "")));
        c.x = element.AttributeInt("x", 0);
        c.y = element.AttributeInt("y", 0);
        c.image = element.Attribute("image", "");
        // link_key and text_key keep the attribute as written, so the checker can still see it;
        // link and text hold what the locale makes of it.
        c.link_key = element.Attribute("link_url", "");
        c.link = TrimWide(skin_.locale.Resolve(c.link_key));
        c.exec_path = TrimWide(Utf8ToWide(element.Attribute("exec_path", "")));
        c.enable_on_complete = ParseBool(element.Attribute("enable_on_complete", ""), false);
        c.text_key = element.Attribute("text", "");
        c.text = skin_.locale.Resolve(c.text_key);
        c.accessible_name = TrimWide(skin_.locale.Resolve(element.Attribute("acc_name", "")));
        // One scratch value serves color and shadow; c.color changes only when the value parses,
        // so a bad color keeps SkinControl's default.
        uint32_t colour = 0;
        if (ParseColor(element.Attribute("color", ""), &colour)) c.color = colour;
        // A shadow is drawn only when the attribute parses; an empty or malformed shadow leaves
        // has_shadow false.
        if (const XmlAttribute* shadow = element.FindAttribute("shadow")) {
            if (ParseColor(shadow->value, &colour)) {
                c.shadow_color = colour;
                c.has_shadow = true;
            }
        }
        c.bold = ParseBool(element.Attribute("bold", ""), false);
        // The size defaults to 12 and is clamped to 6..96: size="4" becomes 6, size="200" becomes
        // 96.
        c.font_size = element.AttributeInt("size", 12);
        if (c.font_size < 6) c.font_size = 6;
        if (c.font_size > 96) c.font_size = 96;
        c.font = Utf8ToWide(element.Attribute("font", "Tahoma"));
        const std::string align = ToLowerAscii(TrimAscii(element.Attribute("align", "")));
        // Anything other than center or right, including an empty or misspelled value, aligns
        // left.
        c.align = align == "center" ? TextAlign::Center : align == "right" ? TextAlign::Right : TextAlign::Left;
        c.text_width = IntOfEither(element, "width", "w", 0);

        // The loop has no break; the type names differ, so at most one entry matches.
        for (const ControlTypeName& known : kControlTypes)
            if (type == known.name) c.kind = known.kind;
        // A button with an up picture takes that picture's size, and its width and height
        // attributes are then not used.
        if (c.kind == ControlKind::Button) {
            ReadButtonPictures(&c);
            if (c.image_up) {
                c.width = c.image_up->width;
                c.height = c.image_up->height;
            } else {
                c.width = IntOfEither(element, "width", "w", 0);
                c.height = IntOfEither(element, "height", "h", 0);
            }
            // A URL_NEW button whose link is empty after resolving falls back to the locale text
            // LAUNCHER_NEW_URL.
            if (c.link.empty() && c.id == "URL_NEW") c.link = TrimWide(skin_.locale.Text("LAUNCHER_NEW_URL"));
        } else if (c.kind == ControlKind::Gauge) {
            // image_full wins whenever the attribute is present, even with an empty value;
            // otherwise the gauge uses "image".
            const std::string full_name = ResolveImageName(
                package_, HasAttribute(element, "image_full") ? element.Attribute("image_full", "") : c.image);
            const std::string empty_name = ResolveImageName(package_, element.Attribute("image_empty", ""));
            c.gauge_full = skin_.Image(package_, full_name);
            // The empty picture loads only when it is named and differs from the full one;
            // otherwise gauge_empty stays null.
            if (!empty_name.empty() && empty_name != full_name) c.gauge_empty = skin_.Image(package_, empty_name);
            // A missing full picture only adds a warning; the control is still kept.
            if (!c.gauge_full) skin_.warnings.push_back(L"Gauge görseli yok: " + Utf8ToWide(c.image));
            // A gauge prefers the short names, unlike every other kind.
            const int full_width = c.gauge_full ? c.gauge_full->width : 0;
            const int full_height = c.gauge_full ? c.gauge_full->height : 0;
            // Example: w="300" width="200" gives 300; with neither attribute the width is the full
            // picture's, or 0 without one.
            c.width = IntOfEither(element, "w", "width", full_width);
            c.height = IntOfEither(element, "h", "height", full_height);
        } else if (c.kind == ControlKind::Text) {
            c.width = c.text_width;
            // A text control is one line high: size 12 gives a height of 18.
            c.height = c.font_size + 6;
        } else if (c.kind == ControlKind::Frame) {
            c.width = c.text_width;
            c.height = IntOfEither(element, "height", "h", 0);
        } else if (c.kind == ControlKind::Image) {
            // An image control has one picture, with no state family; without the picture its size
            // keeps SkinControl's default.
            c.image_up = skin_.Image(package_, ResolveImageName(package_, c.image));
            if (c.image_up) {
                c.width = c.image_up->width;
                c.height = c.image_up->height;
            }
        }
        return c;
    }

private:
    // Every picture name passes through ResolveImageName before the cache lookup, so buttons,
    // gauges and images resolve names the same way.
    const SkinImage* Picture(const std::string& name) { return skin_.Image(package_, ResolveImageName(package_, name)); }

    // "image" names a family: base_up, base_on, base_dn, base_ds; a picture named like the base alone
    // serves every state.
    void ReadButtonPictures(SkinControl* c) {
        // Example: image="play_up.png" reduces to "play", so the family is play_up, play_on,
        // play_dn and play_ds.
        std::string base = TrimAscii(c->image);
        base = ButtonPictureBase(base);

        const SkinImage* up = Picture(base + kButtonStateSuffixes[0]);
        if (!up) up = Picture(base);
        const SkinImage* over = Picture(base + kButtonStateSuffixes[1]);
        const SkinImage* down = Picture(base + kButtonStateSuffixes[2]);
        const SkinImage* disabled = Picture(base + kButtonStateSuffixes[3]);
        c->image_up = up;
        // Each missing state borrows a picture: over uses up; down uses over, then up; disabled
        // uses up. With only play_up and play_on, down shows play_on.
        c->image_over = over ? over : up;
        c->image_down = down ? down : over ? over : up;
        c->image_disabled = disabled ? disabled : up;
        // Only a missing up picture is reported; the other states fall back without a word. With
        // no up picture every state is null.
        if (!up) skin_.warnings.push_back(L"Buton görseli yok: " + Utf8ToWide(base) + L"_up");
    }

    Skin& skin_;
    const SkinPackage& package_;
};

}  // namespace

// These accessors give skin_check the loader's own tables, so a name the loader learns to read is
// known to the checker at once.
const std::vector<ControlTypeName>& SkinControlTypes() { return kControlTypes; }
const std::vector<std::string>& SkinControlAttributes() { return kControlAttributes; }
const std::vector<std::string>& SkinRootAttributes() { return kRootAttributes; }
const std::vector<KnownControlId>& SkinKnownControlIds() { return kKnownIds; }

// Strips at most one extension, the first in kImageExtensions that matches ignoring case, and then
// the up suffix: "Play_UP.PNG" gives "Play". A name without either comes back trimmed only.
std::string ButtonPictureBase(const std::string& image) {
    std::string base = TrimAscii(image);
    for (const char* extension : kImageExtensions) {
        if (EndsWithNoCaseAscii(base, extension)) {
            base.resize(base.size() - std::string(extension).size());
            break;
        }
    }
    if (EndsWithNoCaseAscii(base, kButtonStateSuffixes[0])) base.resize(base.size() - 3);
    return base;
}

// Caches by entry name, so each name is decoded at most once per load. A cached entry counts only
// when it is at least 1 by 1, so an entry recorded for a missing or failed picture answers null
// again without another decode.
const SkinImage* Skin::Image(const SkinPackage& package, const std::string& entry_name) {
    // An empty name returns null without creating a cache entry.
    if (entry_name.empty()) return nullptr;
    auto found = images.find(entry_name);
    if (found != images.end()) {
        const SkinImage& known = found->second;
        return known.width >= 1 && known.height >= 1 ? &known : nullptr;
    }
    // Memory is gone: every further picture would fail the same way, each after a long decode.
    if (!picture_out_of_memory_.empty()) return nullptr;
    // Recorded before decoding, so a failure is remembered and never retried.
    SkinImage& picture = images[entry_name];
    const std::vector<uint8_t>* bytes = package.Find(entry_name);
    // A name the package lacks leaves the placeholder in the map, so a later request also answers
    // null at once.
    if (!bytes) return nullptr;
    std::wstring error;
    bool out_of_memory = false;
    // On an out-of-memory failure the name goes to picture_out_of_memory_ instead of the warnings;
    // from then on every uncached request returns null and Load fails. Any other failure becomes a
    // warning of the form "name: error".
    if (!DecodeImage(*bytes, &picture, &error, &out_of_memory)) {
        picture = SkinImage();
        if (out_of_memory)
            picture_out_of_memory_ = entry_name;
        else
            warnings.push_back(Utf8ToWide(entry_name) + L": " + error);
        return nullptr;
    }
    // "name@2x.png" beside "name.png" is the same picture for screens scaled above 100 %. The map keeps
    // `picture` where it is while the sharper one is inserted.
    const size_t dot = entry_name.rfind('.');
    const std::string stem = dot == std::string::npos ? entry_name : entry_name.substr(0, dot);
    if (!EndsWithNoCaseAscii(stem, "@2x")) {
        const std::string sharper_name = stem + "@2x" + (dot == std::string::npos ? "" : entry_name.substr(dot));
        // Looked up only when the package has the entry, so a missing @2x picture adds no cache
        // entry. The recursive call may insert into the map, which leaves `picture` where it is.
        if (package.Find(sharper_name)) picture.sharper = Image(package, sharper_name);
    }
    return &picture;
}

// Success needs all three: LoadParts returned true, no picture ran out of memory, and no bad_alloc
// escaped. A picture that ran out of memory fails the load even when LoadParts returned true.
bool Skin::Load(const SkinPackage& package, std::wstring* error) {
    picture_out_of_memory_.clear();
    bool loaded = false;
    bool out_of_memory = false;
    try {
        loaded = LoadParts(package, error);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    if (loaded && picture_out_of_memory_.empty() && !out_of_memory) return true;
    // On an ordinary failure the error LoadParts wrote stands and the partial state is kept; only
    // memory failures replace the error and drop what was loaded.
    if (!picture_out_of_memory_.empty() || out_of_memory) {
        // A skin that does not fit cannot be shown without some of its pictures: it is an error like a
        // broken one. What was decoded goes, so the error box has memory to show itself.
        controls.clear();
        // background and each control's picture pointers point into `images`, so they are cleared
        // together with it.
        background = nullptr;
        background_width = 0;
        background_height = 0;
        // Swapping with an empty map frees every decoded picture at once.
        std::map<std::string, SkinImage>().swap(images);
        *error = picture_out_of_memory_.empty()
                     ? std::wstring(L"Bellek yetersiz: skin belleğe sığmadı.")
                     : L"Bellek yetersiz: " + Utf8ToWide(picture_out_of_memory_) + L" görseli belleğe sığmadı.";
    }
    return false;
}

// Resets all loaded state, then reads in a fixed order: settings, url file, locale, skin.xml,
// background, controls. The locale comes before skin.xml because control texts are resolved while
// reading and the missing-skin error uses locale text.
bool Skin::LoadParts(const SkinPackage& package, std::wstring* error) {
    controls.clear();
    images.clear();
    warnings.clear();
    background_width = 0;
    background_height = 0;
    background = nullptr;
    // Loaded first, so the locale lookups below work even when no locale file is read.
    locale.LoadDefaults();

    const std::vector<uint8_t>* ini = package.Find("quenlor.ini");
    // Without quenlor.ini the settings are the defaults and no names are checked.
    settings = ini ? LoadSettings(*ini) : SkinSettings();
    // A misspelled key or section is read as absent: say so, since it can turn a setting (signing above all)
    // off without a word.
    if (ini) {
        for (const SkinFinding& finding : CheckSettingsNames(*ini)) {
            const bool section = finding.issue == SkinIssue::UnknownSection;
            // A section shows in brackets and a key bare, with the finding's line, which is 0 when
            // unknown; the suggestion is added only when a nearest name exists.
            std::wstring text = L"quenlor.ini satır " + std::to_wstring(finding.line) +
                                (section ? L": bilinmeyen bölüm [" + Utf8ToWide(finding.name) +
                                               L"], içindeki ayarlar okunmuyor"
                                         : L": bilinmeyen ayar " + Utf8ToWide(finding.name) + L", okunmuyor");
            if (!finding.nearest.empty())
                text += L" (doğrusu " + (section ? L"[" + Utf8ToWide(finding.nearest) + L"]"
                                                 : Utf8ToWide(finding.nearest)) + L" mi?)";
            warnings.push_back(text);
        }
    }
    // An error in the update key stops the load before the url file is read; the warnings gathered
    // so far stay.
    if (!settings.update_key_error.empty()) {
        *error = settings.update_key_error;
        return false;
    }

    UrlFileValues url;
    // LoadUrlFile writes *error itself when it fails.
    if (!LoadUrlFile(package, &url, error)) return false;
    remote_config_path = url.remote_config_path;
    local_config_path = url.local_config_path;
    language_path = url.language_path;
    url_file = url.url_file;

    fallback_language = url.fallback_language;
    // An empty result means no locale file fits, and the defaults stay in use.
    locale_file = ChooseLocaleFileForLanguage(package, language_path, ui_language, fallback_language);
    // By the stored name: an entry found by its ".locale.xml" ending may carry capitals, which Find (it
    // lower-cases the request) would never match.
    if (const std::vector<uint8_t>* locale_bytes = locale_file.empty() ? nullptr : package.FindStored(locale_file)) {
        std::wstring locale_error;
        // A locale file that cannot be read adds a warning but does not fail the load.
        if (!locale.LoadXml(NormalizeToUtf8(AsText(*locale_bytes)), &locale_error))
            warnings.push_back(Utf8ToWide(locale_file) + L" okunamadı: " + locale_error);
    }

    const std::vector<uint8_t>* layout_bytes = package.Find("skin.xml");
    // skin_file records the name only when the entry exists.
    skin_file = layout_bytes ? "skin.xml" : "";
    if (!layout_bytes) {
        *error = locale.Text("ERROR_NO_SKIN") + L" (skin.xml yok)";
        return false;
    }
    XmlDocument layout;
    std::string parse_error;
    if (!layout.Parse(NormalizeToUtf8(AsText(*layout_bytes)), &parse_error)) {
        *error = L"skin.xml okunamadı: " + Utf8ToWide(parse_error);
        return false;
    }

    const XmlElement& root = layout.root;
    // The background defaults to "main". Without it the load fails, and its size becomes
    // background_width and background_height.
    const std::string background_name = root.Attribute("background_image", "main");
    background = Image(package, ResolveImageName(package, background_name));
    if (!background) {
        *error = locale.Text("ERROR_NO_SKIN") + L" (arka plan görseli yok: " + Utf8ToWide(background_name) + L")";
        return false;
    }
    background_width = background->width;
    background_height = background->height;

    feed_url = TrimWide(Utf8ToWide(root.Attribute("feed_url", "")));
    // feed_refresh is 60 when the attribute is absent.
    feed_refresh = root.AttributeInt("feed_refresh", 60);

    ControlReader reader(*this, package);
    int index = 0;
    // Only direct children named "control", in any case, become controls; index counts only those,
    // so it matches the control ordinal in SkinFinding.
    for (const XmlElement& child : root.children) {
        if (!EqualsNoCaseAscii(child.name, "control")) continue;
        controls.push_back(reader.Read(child, index++));
    }
    return true;
}

}  // namespace qn
