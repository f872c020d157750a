/*
 * Turns the bytes of quenlor.ini into SkinSettings and reads the package's url file into
 * UrlFileValues. ReadSettings is the single reader of every setting: LoadSettings runs it on real
 * bytes, while KnownSettingKeys runs it on empty input with a recorder attached, so the key list
 * the skin checks use matches what is read. Plain settings fall back to defaults or are clamped
 * into range. The trust settings (update_key, update_threshold, min_serial) instead leave a
 * message in update_key_error. LoadUrlFile first picks the entry with ChooseUrlFile, then parses
 * it and reads its root attributes.
 */
#include "skin/settings.h"

#include <algorithm>
#include <climits>

#include "base/text.h"
#include "base/values.h"
#include "skin/package.h"
#include "xml/xml.h"

namespace qn {
namespace {

// Longest part of a rejected key or number quoted in an error message; anything longer is cut here
// and gets "..." appended.
constexpr size_t kShownKeyChars = 100;

// quenlor.ini as the loader reads it. Every key asked for is noted, so the keys a skin may set are exactly
// the ones read below (KnownSettingKeys): a key added here is known to the skin checks at once.
struct SettingsReader {
    SettingMap values;
    // Null when loading for real; when set, every key looked up is appended, duplicates included.
    std::vector<std::string>* asked = nullptr;
};

// Records the lower-cased key before the map lookup, so a key is noted even when the ini lacks it
// and the default comes back.
std::string IniValue(const SettingsReader& reader, const std::string& key, const std::string& default_value) {
    if (reader.asked != nullptr) reader.asked->push_back(ToLowerAscii(key));
    return qn::IniValue(reader.values, key, default_value);
}

SkinSettings ReadSettings(const std::vector<uint8_t>& ini_bytes, std::vector<std::string>* asked) {
    // The reader is const but only the pointer in it is; the vector it points to still receives
    // the asked keys.
    const SettingsReader map{ParseIniText(std::string(ini_bytes.begin(), ini_bytes.end())), asked};
    SkinSettings s;
    s.title = Utf8ToWide(IniValue(map, "patcher.title", ""));
    // Clamped, not rejected: "20" gives 8, "0" gives 1, and text that does not parse gives the
    // default 4.
    s.connections = std::clamp(ParseInt(IniValue(map, "patcher.connections", "4"), 4), 1, 8);
    s.segment_mb = std::clamp(ParseInt(IniValue(map, "patcher.segment_mb", "4"), 4), 1, 64);
    // A negative or unreadable limit means none; the top is far beyond any line and keeps the bytes in range.
    s.max_kbps = std::clamp(ParseInt(IniValue(map, "patcher.max_kbps", "0"), 0), 0, 100000000);
    s.close_on_start = ParseBool(IniValue(map, "patcher.close_on_start", "1"), true);
    s.auto_start = ParseBool(IniValue(map, "patcher.auto_start", "0"), false);
    s.allow_start_on_error = ParseBool(IniValue(map, "patcher.allow_start_on_error", "0"), false);
    s.browser_emulation = ParseBool(IniValue(map, "patcher.browser_emulation", "1"), true);
    s.run_args = Utf8ToWide(IniValue(map, "patcher.run_args", ""));
    std::string bad_key;
    if (!ParsePublicKeyList(IniValue(map, "patcher.update_key", ""), &s.update_keys, &bad_key)) {
        // The message quotes the entry the key-list parser named as bad, cut to kShownKeyChars.
        if (bad_key.size() > kShownKeyChars) bad_key = bad_key.substr(0, kShownKeyChars) + "...";
        s.update_key_error = L"quenlor.ini: update_key geçerli bir ECDSA P-256 açık anahtarı değil (beklenen biçim: "
                             L"ecdsa-p256: ve 88 karakter base64): " +
                             Utf8ToWide(bad_key);
    }
    // The other trust settings fail the load the same way: a typo must never weaken them.
    const std::string threshold = IniValue(map, "patcher.update_threshold", "1");
    uint64_t threshold_value = 0;
    // The accepted range runs from 1 to the number of keys, but the top is never below 1, so an
    // ini without keys still accepts the default "1". Example: with two keys, "3" fails and "2"
    // sets update_threshold to 2.
    if (!ParseUint64(threshold, &threshold_value) || threshold_value < 1 ||
        threshold_value > std::max<size_t>(s.update_keys.size(), 1)) {
        // Only the first trust error is kept, so a bad update_key message is never replaced by a
        // threshold message.
        if (s.update_key_error.empty())
            s.update_key_error = L"quenlor.ini: update_threshold 1 ile update_key içindeki anahtar sayısı (" +
                                 std::to_wstring(s.update_keys.size()) + L") arasında bir sayı olmalı: " +
                                 Utf8ToWide(threshold.substr(0, kShownKeyChars));
    } else {
        s.update_threshold = static_cast<int>(threshold_value);
    }
    const std::string min_serial = IniValue(map, "patcher.min_serial", "0");
    uint64_t min_serial_value = 0;
    // Besides parsing, the text may be at most 19 characters long and the value must fit int64_t,
    // so the cast below never turns it negative.
    if (!ParseUint64(min_serial, &min_serial_value) || min_serial.size() > 19 ||
        min_serial_value > static_cast<uint64_t>(INT64_MAX)) {
        if (s.update_key_error.empty())
            s.update_key_error = L"quenlor.ini: min_serial bir tam sayı olmalı: " +
                                 Utf8ToWide(min_serial.substr(0, kShownKeyChars));
    } else {
        s.min_serial = static_cast<int64_t>(min_serial_value);
    }
    const std::string channel = TrimAscii(IniValue(map, "patcher.channel", "live"));
    // A blank or whitespace-only channel counts as "live".
    s.channel = channel.empty() ? std::string("live") : channel;
    s.require_https = ParseBool(IniValue(map, "patcher.require_https", "0"), false);
    s.update_report = ParseBool(IniValue(map, "patcher.update_report", "0"), false);
    return s;
}

}  // namespace

SkinSettings LoadSettings(const std::vector<uint8_t>& ini_bytes) { return ReadSettings(ini_bytes, nullptr); }

std::vector<std::string> KnownSettingKeys() {
    std::vector<std::string> keys;
    // Empty input makes every lookup return its default. Only the recorded names matter here, and
    // sort plus unique drop keys asked twice.
    ReadSettings({}, &keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string ChooseUrlFile(const SkinPackage& package) {
    // The exact name wins even over an earlier entry with the same ending. The loop returns the
    // first ".url.xml" entry in package order, with its stored case. A bare "url.xml" does not end
    // in ".url.xml", so it is only the last resort.
    if (package.Find("rilvanepatch.url.xml") != nullptr) return "rilvanepatch.url.xml";
    for (const SkinPackageEntry& entry : package.entries)
        if (EndsWithNoCaseAscii(entry.name, ".url.xml")) return entry.name;
    if (package.Find("url.xml") != nullptr) return "url.xml";
    return std::string();
}

const std::vector<std::string>& UrlFileAttributes() {
    static const std::vector<std::string> names = {"remoteConfigPath", "localConfigPath", "languagePath",
                                                  "fallbackLanguage"};
    return names;
}

bool LoadUrlFile(const SkinPackage& package, UrlFileValues* values, std::wstring* error) {
    values->url_file = ChooseUrlFile(package);
    // Looked up by the stored name: an entry found by its ".url.xml" ending may carry capitals, which
    // SkinPackage::Find (it lower-cases the request) would never match.
    const std::vector<uint8_t>* bytes = values->url_file.empty() ? nullptr : package.FindStored(values->url_file);
    // Also reached when ChooseUrlFile found no candidate at all.
    if (bytes == nullptr) {
        if (error != nullptr) *error = L"Skin içinde RilvanePatch.url.xml yok.";
        return false;
    }
    XmlDocument doc;
    std::string reader_error;
    // NormalizeToUtf8 runs before parsing so the reader sees UTF-8 whatever the entry's encoding.
    if (!doc.Parse(NormalizeToUtf8(std::string(bytes->begin(), bytes->end())), &reader_error)) {
        if (error != nullptr) *error = Utf8ToWide(values->url_file) + L" okunamadı: " + Utf8ToWide(reader_error);
        return false;
    }
    const XmlElement& root = doc.root;
    values->remote_config_path = TrimWide(Utf8ToWide(root.Attribute("remoteConfigPath", "")));
    values->local_config_path = TrimWide(Utf8ToWide(root.Attribute("localConfigPath", "varkelrilvane.config.xml")));
    values->language_path = TrimWide(Utf8ToWide(root.Attribute("languagePath", "RilvanePatch.locale.xml")));
    values->fallback_language = TrimAscii(root.Attribute("fallbackLanguage", ""));
    // An attribute that is present but blank would leave the path empty after trimming. Only this
    // path falls back to its default; the others may stay empty.
    if (values->local_config_path.empty()) values->local_config_path = L"varkelrilvane.config.xml";
    return true;
}

}  // namespace qn
