// The files a release no longer has, named in its list so that players' unchanged copies go.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/text.h"
#include "engine/records.h"
#include "engine/removed.h"
#include "files.h"
#include "release/release.h"
#include "tree.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

std::string NormalizedUrl(const std::string& url) {
    std::string out = TrimAscii(url);
    if (!out.empty() && out.back() != '/') out += '/';
    return out;
}

// Turns a list path from the patcher's backslash form back into the '/'-separated form used in the
// lines.
std::string Slashed(const std::wstring& path) {
    std::string text = WideToUtf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

// "Data/Maps/A.bin" becomes "data\maps\a.bin", the form the entries in `listed` must have.
std::wstring ListedKey(const std::string& path) {
    std::wstring key = ToLowerWide(Utf8ToWide(path));
    std::replace(key.begin(), key.end(), L'/', L'\\');
    return key;
}

// A configuration that is absent or does not parse names no release. Otherwise the first
// foreground_patch whose URL matches a non-empty own URL wins, and its trimmed crcversion becomes
// the folder.
bool OwnReleaseFolder(const PreviousConfig& config, const std::vector<std::string>& own_urls, std::string* folder) {
    XmlDocument document;
    if (!config.present || !document.Parse(NormalizeToUtf8(config.bytes), nullptr)) return false;
    for (const XmlElement& child : document.root.children) {
        if (!EqualsNoCaseAscii(child.name, "foreground_patch")) continue;
        const std::string url = NormalizedUrl(child.Attribute("crcpatch_url", ""));
        for (const std::string& own : own_urls) {
            // Empty own URLs are skipped: NormalizedUrl("") is "", which would match any
            // foreground_patch without a crcpatch_url.
            if (own.empty() || url != NormalizedUrl(own)) continue;
            *folder = TrimAscii(child.Attribute("crcversion", ""));
            return true;
        }
    }
    return false;
}

std::string RemovedLines(const std::string& previous_list, const std::set<std::wstring>& listed, size_t* count,
                         size_t* unnamed) {
    *count = 0;
    *unnamed = 0;
    const std::vector<uint8_t> body(previous_list.begin(), previous_list.end());
    std::vector<FileEntry> entries;
    std::wstring ignored;
    ParseFileList(body, &entries, &ignored);
    std::vector<RemovedFile> removed;
    for (const FileEntry& entry : entries) {
        // The list's paths are already backslash-separated, so lower-casing alone makes them
        // comparable with the keys in `listed`.
        if (listed.count(ToLowerWide(entry.path))) continue;
        // Only entries of the list itself are counted as unnamed; removed lines carried over from
        // the list always have a SHA-256.
        if (!entry.sha256_known) {
            ++*unnamed;
            continue;
        }
        removed.push_back({entry.path, entry.crc32, entry.size, entry.sha256});
    }
    // This adds the previous list's own removed lines, so removals from releases a player skipped
    // are carried forward.
    ParseRemovedFiles(body, &removed);
    // One line per path and content, in path order.
    std::map<std::pair<std::wstring, std::string>, std::string> lines;
    for (const RemovedFile& file : removed) {
        // A path that was removed earlier and is listed again is not named as removed.
        if (listed.count(ToLowerWide(file.path))) continue;
        const std::string sha256 = HexText(file.sha256.data(), file.sha256.size());
        char fields[64];
        // The CRC is printed as 8 hex digits and the size in decimal, giving for example "#
        // qn_removed 0000abcd 1200 sha256=… data/a.bin".
        std::snprintf(fields, sizeof(fields), "%08x %" PRIu64 " ", file.crc32, file.size);
        // Keying by lower-cased path and SHA-256 merges duplicates between the two sources and
        // puts the output in path order; a later duplicate replaces the earlier text.
        lines[{ToLowerWide(file.path), sha256}] =
            std::string("# qn_removed ") + fields + "sha256=" + sha256 + " " + Slashed(file.path) + "\n";
    }
    std::string out;
    for (const auto& [key, line] : lines) out += line;
    *count = lines.size();
    return out;
}

std::string PreviousReleaseRemovals(const std::string& out_dir, const PreviousConfig& previous,
                                    const std::vector<std::string>& own_urls, const std::set<std::wstring>& listed,
                                    size_t* count) {
    *count = 0;
    std::string folder;
    int64_t serial = 0;
    if (!OwnReleaseFolder(previous, own_urls, &folder)) return "";  // players of this configuration have nothing yet
    // An empty folder means a flat tree and needs no parsing; any other name must parse as a
    // version folder, or nothing is listed as removed.
    if (!folder.empty() && !ParseVersionFolderName(folder, &serial)) {
        std::printf("warning: the configuration names the folder \"%s\", not a version folder; files removed since "
                    "are not listed as removed\n", folder.c_str());
        return "";
    }
    // A flat tree keeps its list in OUT_DIR, a versioned tree in its version folder.
    const std::string path = JoinPath(folder.empty() ? out_dir : JoinPath(out_dir, folder), kListName);
    std::string previous_list, error;
    // The read is capped at kMaxListBytes. On failure the publish goes on without removed lines
    // and prints only a warning.
    if (!ReadFileBytes(path, kMaxListBytes, &previous_list, &error)) {
        std::printf("warning: cannot read the previous release's list %s (%s); files removed since are not listed "
                    "as removed\n", path.c_str(), error.c_str());
        return "";
    }
    size_t unnamed = 0;
    const std::string lines = RemovedLines(previous_list, listed, count, &unnamed);
    if (unnamed)
        std::printf("note: %zu removed file%s of the previous release had no SHA-256 in its list and cannot be named "
                    "as removed; players keep their copies\n", unnamed, unnamed == 1 ? "" : "s");
    return lines;
}

}  // namespace qn::tool
