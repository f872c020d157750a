#pragma once
// Names in a skin that the loader passes over without a word: misspelled sections, keys, elements,
// attributes, control types and ids, locale keys nobody reads, texts that look like a key but are none, and
// button pictures missing for a state. Every known name comes from the loader's own tables, so what the
// loader learns to read is known here at once. Findings carry names only; the patcher's log and the
// operators' tool word them in their own language.

#include <string>
#include <vector>

namespace qn {

class Skin;
class SkinPackage;

enum class SkinIssue {
    UnknownSection,     // quenlor.ini: a [section] no key of the loader lives in
    UnknownKey,         // quenlor.ini: a key of a known section the loader never reads
    UnknownElement,     // skin.xml or the locale file: an element the loader skips
    UnknownAttribute,   // skin.xml, the url or the locale file: an attribute the loader never reads
    IgnoredAttribute,   // skin.xml: an attribute older skins carry that draws nothing (bg_color)
    UnknownType,        // skin.xml: a control type the loader does not know (the control draws nothing)
    UnknownId,          // skin.xml: an id the program gives no meaning, on a control that then does nothing
    IdOfOtherType,      // skin.xml: a known id on a control of another type than the one it acts on
    UnknownLocaleKey,   // the locale file: a key neither the program nor skin.xml reads
    TextNotAKey,        // skin.xml: a text or link_url written like a key that no table has (drawn as written)
    MissingPicture,     // skin.xml: a picture a control names (or a state of a button family) is not in the package
};

struct SkinFinding {
    SkinIssue issue = SkinIssue::UnknownKey;
    std::string file;          // the package entry at fault
    int line = 0;              // 1-based line in that file, 0 when not known
    int control = -1;          // ordinal of the control element, -1 for none
    std::string control_type;  // as written
    std::string control_id;    // upper case
    std::string name;          // the unknown name (section, key, element, attribute, type, id, text, picture)
    std::string nearest;       // the nearest known name, empty when none is close
    std::string section;       // UnknownKey: the section; MissingPicture: the state suffix or the attribute
};

// The closest of `known` to `name` (ignoring ASCII case), or empty when none is within a few edits.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);

// quenlor.ini's unknown sections and keys (the bytes as the package holds them).
std::vector<SkinFinding> CheckSettingsNames(const std::vector<uint8_t>& ini_bytes);

// Every finding of the whole package, quenlor.ini's included. `skin` is the package loaded with Skin::Load
// (successfully); findings come in file order: quenlor.ini, the url file, the locale file, skin.xml.
std::vector<SkinFinding> CheckSkinNames(const SkinPackage& package, const Skin& skin);

}  // namespace qn
