#pragma once
// The Skin: everything the package defines (background, controls, pictures, locale table, settings and
// server paths, feed address, warnings). Created and loaded on the UI thread before any other thread
// exists; read-only and shared without a lock afterwards.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "skin/image.h"
#include "skin/locale.h"
#include "skin/settings.h"

namespace qn {

class SkinPackage;

enum class ControlKind { Button = 0, Text = 1, Gauge = 2, Frame = 3, Image = 4, Other = 5 };
enum class TextAlign { Left = 0, Center = 1, Right = 2 };

struct SkinControl {
    ControlKind kind = ControlKind::Other;
    std::string id;     // trimmed, upper-cased
    std::string image;  // as written
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    const SkinImage* image_up = nullptr;  // also the picture of an Image control
    const SkinImage* image_over = nullptr;
    const SkinImage* image_down = nullptr;
    const SkinImage* image_disabled = nullptr;
    const SkinImage* gauge_full = nullptr;
    const SkinImage* gauge_empty = nullptr;
    std::string link_key;  // "link_url" as written
    std::wstring link;
    std::wstring exec_path;
    bool enable_on_complete = false;
    std::string text_key;  // "text" as written
    std::wstring text;
    std::wstring accessible_name;  // "acc_name" (a locale key or a literal): what screen readers call it
    uint32_t color = 0xFFFFFFFF;
    uint32_t shadow_color = 0xFF000000;
    bool has_shadow = false;
    bool bold = false;
    int font_size = 12;  // 6..96 pixels
    TextAlign align = TextAlign::Left;
    int text_width = 0;
    std::wstring font = L"Tahoma";
    int index = 0;  // ordinal among the control elements

    // True only for a Button with an up picture, inside that picture's rectangle.
    bool HitTest(int px, int py) const;
};

class Skin {
public:
    // Settings defaults, feed_refresh 60, built-in locale texts (so a failed load can still show
    // "ERROR_NO_SKIN").
    Skin() { locale.LoadDefaults(); }
    // The controls point into `images`; a copy would point into the original.
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    int background_width = 0;
    int background_height = 0;
    const SkinImage* background = nullptr;  // owned by `images`
    std::vector<SkinControl> controls;      // document order
    LocaleTable locale;
    std::wstring remote_config_path;
    std::wstring local_config_path = L"varkelrilvane.config.xml";
    std::wstring language_path = L"RilvanePatch.locale.xml";
    std::string fallback_language;  // the url file's "fallbackLanguage"
    // The user's interface language ("en-US"), set before Load; it picks the locale file. Empty: the file
    // that languagePath names, as for a skin with one locale file.
    std::string ui_language;
    SkinSettings settings;
    std::wstring feed_url;
    int feed_refresh = 60;
    std::string skin_file;
    std::string url_file;
    std::string locale_file;
    std::vector<std::wstring> warnings;
    std::map<std::string, SkinImage> images;  // every picture asked for; failed ones have size 0

    // Loads everything from `package`. On false `error` holds the reason and the skin only serves to
    // show that error (its locale table is at least the built-in one). Memory running out, for pictures
    // (each up to 256 MiB decoded) or anything else, fails the load and frees what it had decoded.
    bool Load(const SkinPackage& package, std::wstring* error);
    // The picture cache: decodes the entry once; a failure is remembered and never retried. After a picture
    // did not fit in memory it decodes nothing more (Load then fails).
    const SkinImage* Image(const SkinPackage& package, const std::string& entry_name);
    // The first control whose id equals `id` ignoring ASCII case, or null.
    const SkinControl* FindControl(const std::string& id) const;

private:
    bool LoadParts(const SkinPackage& package, std::wstring* error);

    std::string picture_out_of_memory_;  // the entry that did not fit in memory during Load
};

// What skin.xml may say, as the layout loader reads it. The skin checks take their known names from here.
struct ControlTypeName {
    const char* name;  // the "type" attribute, lower case
    ControlKind kind;
};
// A control id the program gives a meaning (ids are free otherwise: a button with a link_url or exec_path
// needs none). `kind` is the type the meaning applies to.
struct KnownControlId {
    const char* id;
    ControlKind kind;
};
const std::vector<ControlTypeName>& SkinControlTypes();
// Attributes of a "control" element and of the root element that the loader reads.
const std::vector<std::string>& SkinControlAttributes();
const std::vector<std::string>& SkinRootAttributes();
const std::vector<KnownControlId>& SkinKnownControlIds();
// The picture states of a button family, in the order up, hover, pressed, disabled: base + suffix.
constexpr const char* kButtonStateSuffixes[] = {"_up", "_on", "_dn", "_ds"};
// The family name of a button's "image": trimmed, without a picture extension and without "_up".
std::string ButtonPictureBase(const std::string& image);

// The package entry for a picture name from the layout (".png", ".jpg", ".jpeg", ".bmp", ".gif" tried
// in that order), or empty.
std::string ResolveImageName(const SkinPackage& package, const std::string& name);

}  // namespace qn
