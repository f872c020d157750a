// The published tree's names and layout: channels and configuration names, the version folders in OUT_DIR,
// expiry times, and the configuration's element for our source.
#include "release/release.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "base/values.h"
#include "commands/options.h"
#include "files.h"
#include "tree.h"

namespace qn::tool {

// Accepts 1 to 32 characters from a-z, 0-9, '-' and '_': "beta" passes, while "Beta" and an empty
// name fail.
bool CheckChannelName(const std::string& name, std::string* error) {
    bool ok = !name.empty() && name.size() <= 32;
    for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (!ok) *error = "--channel takes a name of 1 to 32 lower-case letters, digits, '-' and '_' (for example beta)";
    return ok;
}

bool ParseValidFor(const std::string& text, int64_t* seconds, std::string* error) {
    long long number = 0;
    const char unit = text.empty() ? '\0' : text.back();
    // The last character picks the unit; anything but 'd' or 'h', including an empty text, gives
    // scale 0 and the error, so substr never runs on an empty string.
    const int64_t scale = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
    // The same bound of 1 to 87,600 applies to both units: "30d" gives 30 × 86,400 = 2,592,000
    // seconds and "12h" gives 43,200.
    if (scale == 0 || !ParseCount(text.substr(0, text.size() - 1), 1, 3650 * 24, &number)) {
        *error = "--valid-for takes a number of days or hours: 30d, 12h";
        return false;
    }
    *seconds = number * scale;
    return true;
}

std::string FormatUtcTime(int64_t seconds) {
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts;
    gmtime_r(&value, &parts);
    char text[32];
    // ISO 8601 form in UTC, 20 characters plus the terminator, well inside the 32-byte buffer.
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool CheckConfigName(const std::string& name, std::string* error) {
    int64_t serial;
    // A name must not start with '.', be the list, be a version folder, or end in a suffix the
    // tree itself writes; the suffix check ignores ASCII case.
    bool ok = !name.empty() && name[0] != '.' && name != kListName && !ParseVersionFolderName(name, &serial);
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    for (const char* suffix : {".sig", ".lz", ".partial", ".qntmp", kDeltaIndexSuffix, kDeltaContainerSuffix})
        ok = ok && !EndsWithNoCaseAscii(name, suffix);
    if (!ok)
        *error = "--config takes a plain file name of letters, digits, '.', '_' and '-' (not crclist, v<number>, "
                 "or a name ending in .sig, .lz, .partial, .qntmp, .qnd or .qnb)";
    return ok;
}

std::string SourceElement(const std::string& base_url, const std::string& folder, const std::string& list,
                          const std::vector<std::string>& mirrors) {
    // The list is pinned by its SHA-256: no list of another source, release or channel can stand in for it.
    std::string element = "<foreground_patch crcpatch_url=\"" + XmlEscape(base_url) + "\"" +
                          (folder.empty() ? "" : " crcversion=\"" + XmlEscape(folder) + "\"") + " qn_list_sha256=\"" +
                          Sha256Hex(list.data(), list.size()) + "\"";
    // Without mirrors the element closes itself; otherwise each mirror becomes a child on its own
    // indented line.
    if (mirrors.empty()) return element + "/>";
    element += ">";
    for (const std::string& mirror : mirrors) element += "\n    <mirror url=\"" + XmlEscape(mirror) + "\"/>";
    return element + "\n  </foreground_patch>";
}

std::vector<std::string> OldKeyLines(const PreviousConfig& previous, const std::string& old_key_id,
                                     const std::string& new_key_id) {
    std::vector<std::string> carried;
    // Lines are carried only while the key is changing: a previous signature file exists, an old
    // key id is given, and it differs from the new one.
    if (!previous.signature_present || old_key_id.empty() || old_key_id == new_key_id) return carried;
    std::vector<SignatureFileLine> old_lines;
    std::string ignored;
    // An unreadable previous signature file contributes nothing, and neither does a line that is
    // malformed or signed under another key.
    if (ReadSignatureLines(previous.signature_bytes, &old_lines, &ignored))
        for (const SignatureFileLine& old_line : old_lines)
            if (old_line.well_formed &&
                HexText(old_line.signature.key_id.data(), old_line.signature.key_id.size()) == old_key_id)
                carried.push_back(old_line.text);
    return carried;
}

void ListOutFolders(const std::string& out_dir, std::vector<std::pair<int64_t, std::string>>* versions,
                    std::vector<std::string>* leftovers) {
    DIR* dir = opendir(out_dir.c_str());
    // A missing or unreadable OUT_DIR leaves both lists as they were.
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only folders count, so plain files with a version-like name are ignored.
        if (!IsDirectory(JoinPath(out_dir, name))) continue;
        int64_t serial;
        if (ParseVersionFolderName(name, &serial)) {
            versions->emplace_back(serial, name);
        } else if (EndsWithNoCaseAscii(name, kStagingSuffix) &&
                   ParseVersionFolderName(name.substr(0, name.size() - std::strlen(kStagingSuffix)), &serial)) {
            leftovers->push_back(name);
        }
    }
    closedir(dir);
    // Pairs sort by serial first, so versions come out oldest first.
    std::sort(versions->begin(), versions->end());
}

}  // namespace qn::tool
