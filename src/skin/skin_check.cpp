/*
 * Checks a loaded skin package for names the loader does not know, producing SkinFindings that
 * carry the file, line and offending name, plus the nearest known name when one is close enough.
 * CheckSettingsNames walks quenlor.ini line by line against KnownSettingKeys. PackageChecker
 * handles the url file, the locale file and skin.xml, comparing each element and attribute with
 * the lists the loader publishes. NearestName, built on an edit distance that also counts swaps,
 * supplies every suggestion. PackageChecker::Run must keep its order: layout references are
 * gathered before the locale file is checked, and locale keys are gathered before the layout is
 * checked.
 */
#include "skin/skin_check.h"

#include <algorithm>
#include <set>

#include "base/text.h"
#include "skin/locale.h"
#include "skin/package.h"
#include "skin/settings.h"
#include "skin/skin.h"
#include "xml/xml.h"

namespace qn {
namespace {

// Edits (insert, delete, replace, swap of two neighbours) between two lower-cased names.
size_t EditDistance(const std::string& a, const std::string& b) {
    // Fills a table of prefix distances with an extra step for an adjacent swap, so "pacther" to
    // "patcher" costs 1 instead of 2. Memory grows with the product of both lengths.
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

SkinFinding MakeFinding(SkinIssue issue, const std::string& file, int line) {
    SkinFinding finding;
    finding.issue = issue;
    finding.file = file;
    finding.line = line;
    return finding;
}

// Turns a byte offset into a 1-based line by counting the newlines before it; an offset before the
// text or past its end yields 0. Example: an element at the start of the third line has two
// newlines before it and gets 3.
int LineAt(const std::string& source, int32_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) > source.size()) return 0;
    return 1 + static_cast<int>(std::count(source.begin(), source.begin() + offset, '\n'));
}

// Case-insensitive membership, so "RemoteConfigPath" counts as the known "remoteConfigPath".
bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& known : names)
        if (EqualsNoCaseAscii(known, name)) return true;
    return false;
}

// Written like a locale key: capitals, digits and at least one underscore, nothing else.
bool LooksLikeKey(const std::string& text) {
    // Examples: "BTN_START" qualifies; "START" has no underscore and "Btn_x" has lower case, so
    // neither does.
    if (text.size() < 3 || !(text[0] >= 'A' && text[0] <= 'Z')) return false;
    bool underscore = false;
    for (char c : text) {
        if (c == '_') underscore = true;
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return underscore;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Checks one package against the skin already loaded from it. It is built for a single Run, which
// moves the findings out.
class PackageChecker {
public:
    PackageChecker(const SkinPackage& package, const Skin& skin) : package_(package), skin_(skin) {}

    std::vector<SkinFinding> Run() {
        // This assignment is the first write to findings_, so nothing is lost; a package without
        // quenlor.ini has no ini findings.
        if (const std::vector<uint8_t>* ini = package_.Find("quenlor.ini")) findings_ = CheckSettingsNames(*ini);
        CheckUrlFile();
        ReadLayoutReferences();
        CheckLocaleFile();
        CheckLayout();
        return std::move(findings_);
    }

private:
    // The returned reference points into findings_ and lasts only until the next Add, so callers
    // set nearest or section on it right away.
    SkinFinding& Add(SkinIssue issue, const std::string& file, int line, const std::string& name) {
        SkinFinding finding = MakeFinding(issue, file, line);
        finding.name = name;
        findings_.push_back(finding);
        return findings_.back();
    }

    bool Parse(const std::string& entry, XmlDocument* document) {
        // Uses FindStored, the exact stored name. A missing entry, an empty name or a parse error
        // all just return false, and the reader's message is dropped.
        const std::vector<uint8_t>* bytes = entry.empty() ? nullptr : package_.FindStored(entry);
        std::string error;
        return bytes != nullptr && document->Parse(NormalizeToUtf8(AsText(*bytes)), &error);
    }

    void CheckUrlFile() {
        XmlDocument url;
        // Skin::url_file is the entry the loader used, so this checks that same file.
        if (!Parse(skin_.url_file, &url)) return;
        for (const XmlAttribute& attribute : url.root.attributes) {
            if (Contains(UrlFileAttributes(), attribute.name)) continue;
            // Every unknown attribute is reported at the line where the root element starts.
            Add(SkinIssue::UnknownAttribute, skin_.url_file, LineAt(url.source, url.root.startOffset), attribute.name)
                .nearest = NearestName(attribute.name, UrlFileAttributes());
        }
    }

    // The texts and links skin.xml names: a locale key they use is read, whatever the program knows.
    void ReadLayoutReferences() {
        // layout_ is kept for CheckLayout, which treats an empty root name as no usable skin.xml.
        if (!Parse("skin.xml", &layout_)) return;
        for (const XmlElement& child : layout_.root.children) {
            if (!EqualsNoCaseAscii(child.name, "control")) continue;
            for (const char* attribute : {"text", "link_url"})
                if (const XmlAttribute* value = child.FindAttribute(attribute))
                    layout_keys_.insert(ToUpperAscii(TrimAscii(value->value)));
        }
    }

    void CheckLocaleFile() {
        // Filled before the file is parsed, so CheckLayout has the built-in keys for suggestions
        // even when the locale file is missing or broken.
        known_keys_ = BuiltInLocaleKeys();
        XmlDocument locale;
        if (!Parse(skin_.locale_file, &locale)) return;
        const std::vector<std::string> string_element = {"string"};
        const std::vector<std::string> key_attribute = {"key"};
        for (const XmlElement& child : locale.root.children) {
            const int line = LineAt(locale.source, child.startOffset);
            if (!EqualsNoCaseAscii(child.name, "string")) {
                Add(SkinIssue::UnknownElement, skin_.locale_file, line, child.name).nearest =
                    NearestName(child.name, string_element);
                continue;
            }
            for (const XmlAttribute& attribute : child.attributes)
                if (!EqualsNoCaseAscii(attribute.name, "key"))
                    Add(SkinIssue::UnknownAttribute, skin_.locale_file, line, attribute.name).nearest =
                        NearestName(attribute.name, key_attribute);
            const std::string key = ToUpperAscii(TrimAscii(child.Attribute("key", "")));
            if (key.empty()) continue;
            // Every non-blank key is kept, known or not, as a suggestion candidate for TextNotAKey
            // in CheckLayout.
            locale_keys_.push_back(key);
            // A key is reported only when neither the built-in table nor skin.xml uses it; its
            // suggestion is drawn from the built-in keys alone.
            if (BuiltInLocaleText(key) != nullptr || layout_keys_.count(key) != 0) continue;
            Add(SkinIssue::UnknownLocaleKey, skin_.locale_file, line, key).nearest = NearestName(key, known_keys_);
        }
    }

    // Adds the control's ordinal and its type and id as written and trimmed, with the id
    // upper-cased as SkinControl stores it.
    SkinFinding& AddForControl(SkinIssue issue, const XmlElement& element, int index, const std::string& name) {
        SkinFinding& finding = Add(issue, "skin.xml", LineAt(layout_.source, element.startOffset), name);
        finding.control = index;
        finding.control_type = TrimAscii(element.Attribute("type", ""));
        finding.control_id = ToUpperAscii(TrimAscii(element.Attribute("id", "")));
        return finding;
    }

    void CheckLayout() {
        if (layout_.root.name.empty()) return;
        const XmlElement& root = layout_.root;
        for (const XmlAttribute& attribute : root.attributes) {
            if (Contains(SkinRootAttributes(), attribute.name)) continue;
            Add(SkinIssue::UnknownAttribute, "skin.xml", LineAt(layout_.source, root.startOffset), attribute.name)
                .nearest = NearestName(attribute.name, SkinRootAttributes());
        }
        std::vector<std::string> type_names, id_names;
        for (const ControlTypeName& type : SkinControlTypes()) type_names.push_back(type.name);
        for (const KnownControlId& id : SkinKnownControlIds()) id_names.push_back(id.id);
        std::vector<std::string> all_keys = known_keys_;
        all_keys.insert(all_keys.end(), locale_keys_.begin(), locale_keys_.end());

        // Counts only control elements, the same ordinal as SkinControl::index, so
        // skin_.controls[this_index] is the control loaded from this element.
        int index = 0;
        for (const XmlElement& element : root.children) {
            if (!EqualsNoCaseAscii(element.name, "control")) {
                Add(SkinIssue::UnknownElement, "skin.xml", LineAt(layout_.source, element.startOffset), element.name)
                    .nearest = NearestName(element.name, {"control"});
                continue;
            }
            const int this_index = index++;
            // The loader reads no child elements of a control, so each one is reported.
            for (const XmlElement& nested : element.children)
                AddForControl(SkinIssue::UnknownElement, nested, this_index, nested.name);
            for (const XmlAttribute& attribute : element.attributes) {
                if (Contains(SkinControlAttributes(), attribute.name)) continue;
                // bg_color is reported as ignored rather than as unknown with a suggestion.
                if (EqualsNoCaseAscii(attribute.name, "bg_color")) {
                    AddForControl(SkinIssue::IgnoredAttribute, element, this_index, attribute.name);
                    continue;
                }
                AddForControl(SkinIssue::UnknownAttribute, element, this_index, attribute.name).nearest =
                    NearestName(attribute.name, SkinControlAttributes());
            }
            // When the loader kept fewer controls than there are elements, the checks that need
            // the loaded control are skipped for the rest.
            if (static_cast<size_t>(this_index) >= skin_.controls.size()) continue;
            const SkinControl& control = skin_.controls[this_index];
            const std::string type = TrimAscii(element.Attribute("type", ""));
            // An unknown type is reported and the remaining checks for this control are skipped.
            if (!Contains(type_names, type)) {
                AddForControl(SkinIssue::UnknownType, element, this_index, type).nearest = NearestName(type, type_names);
                continue;
            }
            CheckId(element, this_index, control, id_names);
            for (const char* attribute : {"text", "link_url"}) {
                const XmlAttribute* value = element.FindAttribute(attribute);
                if (value == nullptr) continue;
                const std::string text = TrimAscii(value->value);
                // Only text that looks like a key is tested; the check takes getting the sentinel
                // L"\x1" back from TextOr as the locale having no such key. Literals such as
                // "Start now" never reach the lookup.
                if (!LooksLikeKey(text) || skin_.locale.TextOr(text, L"\x1").compare(L"\x1") != 0) continue;
                SkinFinding& finding = AddForControl(SkinIssue::TextNotAKey, element, this_index, text);
                // Suggestions come from the built-in keys plus the keys the locale file defines.
                finding.nearest = NearestName(text, all_keys);
                finding.section = attribute;
            }
            CheckPictures(element, this_index, control);
        }
    }

    void CheckId(const XmlElement& element, int index, const SkinControl& control,
                 const std::vector<std::string>& id_names) {
        // Controls without an id are never checked here.
        if (control.id.empty()) return;
        bool known = false, same_kind = false;
        for (const KnownControlId& id : SkinKnownControlIds()) {
            if (control.id != id.id) continue;
            known = true;
            // An id may appear in the known list for several kinds; a match with any of them
            // counts.
            same_kind = same_kind || id.kind == control.kind;
        }
        // A news row's visibility follows its item whatever the control is.
        if (known && !same_kind && control.id.rfind("NEWS_", 0) != 0) {
            AddForControl(SkinIssue::IdOfOtherType, element, index, control.id);
            return;
        }
        if (known) return;
        const std::string nearest = NearestName(control.id, id_names);
        const bool does_nothing = (control.kind == ControlKind::Button && control.link.empty() &&
                                   control.exec_path.empty()) ||
                                  (control.kind == ControlKind::Text && control.text.empty());
        // An unknown id is reported when it is close to a known one, or when the control does
        // nothing anyway: a button with no link or exec_path, or a text with no text. Otherwise a
        // free id stays silent.
        if (nearest.empty() && !does_nothing) return;
        AddForControl(SkinIssue::UnknownId, element, index, control.id).nearest = nearest;
    }

    void MissingPicture(const XmlElement& element, int index, const std::string& name, const std::string& what) {
        AddForControl(SkinIssue::MissingPicture, element, index, name).section = what;
    }

    void CheckPictures(const XmlElement& element, int index, const SkinControl& control) {
        switch (control.kind) {
            case ControlKind::Button: {
                const std::string base = ButtonPictureBase(control.image);
                // A button with no picture name but with a text key is left alone; with neither,
                // the missing picture is reported under "image".
                if (base.empty()) {
                    if (control.text_key.empty()) MissingPicture(element, index, "", "image");
                    return;
                }
                // One picture named like the family serves every state on purpose.
                if (ResolveImageName(package_, base + kButtonStateSuffixes[0]).empty() &&
                    !ResolveImageName(package_, base).empty())
                    return;
                // The disabled picture shows only on a button the window ever disables.
                const bool can_be_disabled = control.enable_on_complete || control.id == "START" ||
                                             control.id == "REPAIR" || control.id == "PAUSE";
                // Example: image "play_up.png" gives base "play". Then play_up, play_on and
                // play_dn are checked, plus play_ds only for a button that can be disabled, and
                // each missing one gets its own finding with its suffix as section.
                for (const char* suffix : kButtonStateSuffixes)
                    if ((can_be_disabled || suffix != kButtonStateSuffixes[3]) &&
                        ResolveImageName(package_, base + suffix).empty())
                        MissingPicture(element, index, base + suffix, suffix);
                return;
            }
            case ControlKind::Gauge: {
                // An image_full attribute, even a blank one, takes precedence over image; the
                // finding names whichever attribute was used.
                const bool has_full = element.FindAttribute("image_full") != nullptr;
                const std::string full = has_full ? element.Attribute("image_full", "") : control.image;
                if (ResolveImageName(package_, full).empty())
                    MissingPicture(element, index, TrimAscii(full), has_full ? "image_full" : "image");
                const std::string empty = element.Attribute("image_empty", "");
                // image_empty is optional, so only a non-blank name that does not resolve is
                // reported.
                if (!TrimAscii(empty).empty() && ResolveImageName(package_, empty).empty())
                    MissingPicture(element, index, TrimAscii(empty), "image_empty");
                return;
            }
            case ControlKind::Image:
                if (ResolveImageName(package_, control.image).empty())
                    MissingPicture(element, index, TrimAscii(control.image), "image");
                return;
            default:
                return;
        }
    }

    const SkinPackage& package_;
    const Skin& skin_;
    XmlDocument layout_;
    // Keys skin.xml mentions in text or link_url; a locale key in this set is not reported as
    // unknown.
    std::set<std::string> layout_keys_;
    std::vector<std::string> known_keys_;
    // Keys the locale file defines, in file order.
    std::vector<std::string> locale_keys_;
    std::vector<SkinFinding> findings_;
};

}  // namespace

// A suggestion must lie within the allowed edits: a third of the shorter name, at least 1 and at
// most 3. Example: "conections" against "connections" has shorter length 10, so 3 edits are
// allowed and the distance of 1 passes. Ties keep the earlier candidate, and the candidate is
// returned as written, not lower-cased.
std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
    const std::string lower = ToLowerAscii(TrimAscii(name));
    if (lower.empty()) return std::string();
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : known) {
        const std::string other = ToLowerAscii(candidate);
        size_t distance = EditDistance(lower, other);
        // "[patcher settings]" for "[patcher]": one name inside the other is as good as a typo.
        const bool inside = std::min(lower.size(), other.size()) >= 4 &&
                            (lower.find(other) != std::string::npos || other.find(lower) != std::string::npos);
        // Example: "patcher settings" against "patcher" allows 2 edits (7 / 3). The raw distance
        // is 9, but containment caps it at 2, so "patcher" is suggested.
        const size_t allowed = std::min<size_t>(3, std::max<size_t>(1, std::min(lower.size(), other.size()) / 3));
        if (inside) distance = std::min(distance, allowed);
        if (distance > allowed) continue;
        if (best.empty() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::vector<SkinFinding> CheckSettingsNames(const std::vector<uint8_t>& ini_bytes) {
    // A section is the part of a key before its first dot. A key without a dot adds the empty
    // section, which stands for keys allowed before any header.
    const std::vector<std::string> known = KnownSettingKeys();
    std::vector<std::string> sections;
    for (const std::string& key : known) {
        const size_t dot = key.find('.');
        const std::string section = dot == std::string::npos ? std::string() : key.substr(0, dot);
        if (!Contains(sections, section)) sections.push_back(section);
    }
    std::vector<std::string> named_sections;
    for (const std::string& section : sections)
        if (!section.empty()) named_sections.push_back(section);

    std::vector<SkinFinding> findings;
    std::string section;
    // Lines before any header count as a known section only if some known key has no dot.
    bool section_known = Contains(sections, "");
    int line_number = 0;
    // The same line rules as ParseIniText, so a line counts here exactly when the loader reads it.
    for (const std::string& raw : SplitLines(NormalizeToUtf8(AsText(ini_bytes)))) {
        ++line_number;
        const std::string line = TrimAscii(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without "]" takes the rest of the line as its name. Names compare
            // lower-cased, but the finding quotes them as written.
            section = ToLowerAscii(TrimAscii(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1)));
            section_known = Contains(sections, section);
            if (!section_known) {
                SkinFinding finding = MakeFinding(SkinIssue::UnknownSection, "quenlor.ini", line_number);
                finding.name = TrimAscii(close == std::string::npos ? line.substr(1) : line.substr(1, close - 1));
                finding.nearest = NearestName(finding.name, named_sections);
                findings.push_back(finding);
            }
            continue;
        }
        const size_t eq = line.find('=');
        // Keys of an unknown section were reported with it; keys before any section are not read either.
        if (eq == std::string::npos || (!section_known && !section.empty())) continue;
        const std::string key = ToLowerAscii(TrimAscii(line.substr(0, eq)));
        // Known keys are stored as "section.key": "Connections = 4" under [Patcher] becomes
        // "patcher.connections" and passes.
        if (Contains(known, section.empty() ? key : section + "." + key)) continue;
        std::vector<std::string> keys_of_section;
        for (const std::string& full : known) {
            const size_t dot = full.find('.');
            const std::string of = dot == std::string::npos ? std::string() : full.substr(0, dot);
            // Outside any known section, every known key with its section stripped is a candidate.
            // So "connections=4" written before any header is reported with "connections" as its
            // suggestion.
            if (of == section || !section_known) keys_of_section.push_back(dot == std::string::npos ? full : full.substr(dot + 1));
        }
        SkinFinding finding = MakeFinding(SkinIssue::UnknownKey, "quenlor.ini", line_number);
        finding.name = TrimAscii(line.substr(0, eq));
        finding.section = section;
        finding.nearest = NearestName(finding.name, keys_of_section);
        findings.push_back(finding);
    }
    return findings;
}

// A fresh checker for each call, since Run moves its findings out.
std::vector<SkinFinding> CheckSkinNames(const SkinPackage& package, const Skin& skin) {
    return PackageChecker(package, skin).Run();
}

}  // namespace qn
