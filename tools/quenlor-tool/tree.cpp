/*
 * Formatting helpers for the server tree: file list lines, path lengths as Windows counts them,
 * XML attribute escaping, and version folder names. VersionFolderName and ParseVersionFolderName
 * are built so that a name written by one reads back through the other.
 */
#include "tree.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "base/values.h"
#include "engine/records.h"

namespace qn::tool {

std::string ListLine(uint32_t crc, uint64_t size, const std::string& sha256_hex, const std::string& path,
                     const std::string& delta_hex) {
    char head[64];
    // Eight lowercase hex digits of the CRC, then the decimal size; for example crc 0x1a2b and
    // size 10 give "00001a2b 10 ".
    std::snprintf(head, sizeof(head), "%08x %" PRIu64 " ", crc, size);
    return head + ("sha256=" + sha256_hex) + (delta_hex.empty() ? " -" : " delta=" + delta_hex) + " " + path + "\n";
}

size_t Utf16Length(const std::string& utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        // The lead byte's high bits give the sequence length; a stray continuation byte or an
        // invalid lead byte (0xF8 and up) counts as a one-byte unit.
        size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut short by the end of the text falls back to one unit per byte, so the
        // index never runs past the string.
        if (i + length > utf8.size()) length = 1;
        units += length == 4 ? 2 : 1;  // four-byte sequences are the ones above U+FFFF: a surrogate pair
        i += length;
    }
    return units;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string VersionFolderName(int64_t serial) { return "v" + std::to_string(serial); }

bool ParseVersionFolderName(const std::string& name, int64_t* serial) {
    // Rejects "v" alone and names with a leading zero such as "v07", but accepts "v0". This keeps
    // one folder name per serial, the one VersionFolderName writes.
    if (name.size() < 2 || name[0] != 'v' || (name[1] == '0' && name.size() > 2)) return false;
    return ParseSerial(name.substr(1), serial);
}

}  // namespace qn::tool
