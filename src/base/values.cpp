/*
 * Turns text into numbers, flags and colours, reads settings text into a flat map, checks server
 * file names before they become paths, and builds and escapes URLs. Each function stands alone and
 * keeps no state. The parsers write their output only after the whole input has passed, so a
 * failed parse leaves it as it was. ParseIniText and IniValue share one key form, lower-case
 * "section.key", so a lookup in any letter case finds a key that was read in any case.
 */
#include "base/values.h"

#include "base/text.h"

namespace qn {
namespace {

constexpr int64_t kMaxMagnitude = 140737488355327;  // 2^47 - 1: sizes and counts never need more
constexpr size_t kMaxRelativePathChars = 240;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An empty string passes with 0, so callers must reject empty input themselves. Both callers cap
// the count at 8 digits, so the shifts never push a digit out of the 32 bits.
bool ParseHexDigits(const std::string& digits, uint32_t* value) {
    uint32_t result = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return false;
        result = result << 4 | static_cast<uint32_t>(d);
    }
    *value = result;
    return true;
}

// Strips one pair of matching quotes, so "'a b'" becomes "a b". Mixed quotes such as "'a\"" are
// kept as they are.
bool StripQuotePair(std::string* value) {
    if (value->size() < 2) return false;
    char first = value->front(), last = value->back();
    if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) {
        *value = value->substr(1, value->size() - 2);
        return true;
    }
    return false;
}

}  // namespace

bool ParseBool(const std::string& text, bool default_value) {
    const std::string t = ToLowerAscii(TrimAscii(text));
    if (t == "1" || t == "true" || t == "yes" || t == "evet" || t == "on") return true;
    if (t == "0" || t == "false" || t == "no" || t == "hayir" || t == "off") return false;
    return default_value;
}

bool ParseInt64(const std::string& text, int64_t* value) {
    // Blanks around the number are trimmed. A lone sign fails, and so does any non-digit after the
    // sign.
    const std::string t = TrimAscii(text);
    if (t.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (t[0] == '-' || t[0] == '+') {
        negative = t[0] == '-';
        i = 1;
        if (t.size() == 1) return false;
    }
    int64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        magnitude = magnitude * 10 + (t[i] - '0');
        // Checked after each digit, so the magnitude is at most 2^47 - 1 before the next multiply
        // by 10, and that product fits easily in int64. For example, "-12" gives -12.
        if (magnitude > kMaxMagnitude) return false;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool ParseUint64(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The product result*10 + digit fits only while result ≤ (UINT64_MAX - digit) / 10.
        // Checking that first catches overflow before it wraps.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

int ParseInt(const std::string& text, int default_value) {
    int64_t value = 0;
    // The low bound is -2147483647, not INT_MIN, so "-2147483648" also gives the default.
    if (!ParseInt64(text, &value) || value < -2147483647 || value > 2147483647) return default_value;
    return static_cast<int>(value);
}

bool ParseHex32(const std::string& text, uint32_t* value) {
    std::string digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8) return false;
    return ParseHexDigits(digits, value);
}

bool ParseColor(const std::string& text, uint32_t* argb) {
    std::string digits = TrimAscii(text);
    if (!digits.empty() && digits[0] == '#') digits = digits.substr(1);
    if (digits.size() != 6 && digits.size() != 8) return false;
    uint32_t value = 0;
    if (!ParseHexDigits(digits, &value)) return false;
    *argb = digits.size() == 6 ? (0xFF000000u | value) : value;
    return true;
}

SettingMap ParseIniText(const std::string& bytes) {
    SettingMap map;
    std::string section;
    // Lines starting with ';' or '#' are skipped after trimming. So are lines with no '='.
    for (const std::string& raw : SplitLines(NormalizeToUtf8(bytes))) {
        const std::string line = TrimAscii(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header with no ']' takes the rest of the line as its name. The name is trimmed and
            // lower-cased, and it applies to every key until the next header.
            std::string name = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            section = ToLowerAscii(TrimAscii(name));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ToLowerAscii(TrimAscii(line.substr(0, eq)));
        std::string value = TrimAscii(line.substr(eq + 1));
        StripQuotePair(&value);
        // Only the key is lower-cased; the value keeps its case. A later duplicate key replaces
        // the earlier one. For example, "[Net]" then "Host = 'a b'" stores "net.host" = "a b".
        map[section.empty() ? key : section + "." + key] = value;
    }
    return map;
}

std::string IniValue(const SettingMap& map, const std::string& key, const std::string& default_value) {
    // The key is lower-cased so it matches the lower-cased keys that ParseIniText stores.
    auto it = map.find(ToLowerAscii(key));
    return it == map.end() ? default_value : it->second;
}

bool IsReservedDeviceName(const std::wstring& component) {
    // Windows reads a device name up to the first dot and drops the spaces before that dot, so "nul .txt"
    // and "con  .dat" open the devices as "nul.txt" does.
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    base = ToLowerWide(base);
    if (base == L"con" || base == L"prn" || base == L"aux" || base == L"nul" || base == L"conin$" ||
        base == L"conout$")
        return true;
    // Only a four-character base can be a port name. So "com1" and "lpt9" match, but "com10" and
    // "comx" do not.
    if (base.size() != 4 || (base.compare(0, 3, L"com") != 0 && base.compare(0, 3, L"lpt") != 0)) return false;
    // The Latin-1 superscripts one, two and three count as port digits too: COM with a superscript one is a
    // serial port.
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

bool NormalizeRelativePath(const std::string& name_utf8, std::wstring* relative) {
    std::wstring name = TrimWide(Utf8ToWide(name_utf8));
    // The length limit counts wide characters after trimming, before separators are merged.
    if (name.empty() || name.size() > kMaxRelativePathChars) return false;
    for (wchar_t& c : name) {
        // '/' becomes '\\' before the character test. A ':' rejects drive forms such as "c:x" and
        // streams.
        if (c == L'/') c = L'\\';
        if (c < 32 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return false;
    }
    if (name[0] == L'\\') return false;
    std::wstring joined;
    size_t start = 0;
    // The loop runs to start == size so the last part is also read. Empty parts from "a//b" or a
    // trailing '/' are skipped, so "a//b/" becomes "a\\b".
    while (start <= name.size()) {
        size_t end = name.find(L'\\', start);
        if (end == std::wstring::npos) end = name.size();
        const std::wstring component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // A part ending in '.' or ' ' is rejected because Windows trims those characters, so the
        // part would name a different file than the one checked.
        if (component == L"." || component == L".." || component.back() == L'.' || component.back() == L' ' ||
            IsReservedDeviceName(component))
            return false;
        if (!joined.empty()) joined += L'\\';
        joined += component;
    }
    // A name made only of separators leaves nothing joined, and it fails here.
    if (joined.empty()) return false;
    *relative = joined;
    return true;
}

std::wstring UrlJoin(const std::wstring& base, const std::wstring& relative) {
    size_t skip = 0;
    while (skip < relative.size() && relative[skip] == L'/') ++skip;
    const std::wstring rest = relative.substr(skip);
    if (base.empty()) return rest;
    if (base.back() == L'/') return base + rest;
    return base + L'/' + rest;
}

std::wstring UrlAddQuery(const std::wstring& url, const std::wstring& parameter) {
    std::wstring out = url.substr(0, url.find(L'#'));
    // The '?' test runs after the fragment is cut. A '?' inside the fragment therefore does not
    // count.
    out += out.find(L'?') == std::wstring::npos ? L'?' : L'&';
    return out + parameter;
}

std::wstring SignatureUrl(const std::wstring& document_url) {
    const size_t end_of_path = document_url.find_first_of(L"?#");
    if (end_of_path == std::wstring::npos) return document_url + L".sig";
    // For example, "x/list.txt?v=2" gives "x/list.txt.sig?v=2".
    return document_url.substr(0, end_of_path) + L".sig" + document_url.substr(end_of_path);
}

bool IsHttpsUrl(const std::wstring& url) {
    const std::wstring trimmed = TrimWide(url);
    if (trimmed.size() < 8) return false;
    std::wstring scheme = trimmed.substr(0, 8);
    // Only ASCII capitals in the first eight characters are lowered, and only for the comparison.
    for (wchar_t& c : scheme)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return scheme == L"https://";
}

std::string UrlEncodePath(const std::string& path_utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path_utf8.size());
    for (unsigned char c : path_utf8) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each escaped byte becomes '%' and two upper-case hex digits. For example, a space
            // becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::wstring UrlEscapeForShell(const std::wstring& url) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(url.size());
    for (wchar_t c : url) {
        const bool escape = c <= 0x20 || c == 0x7F || c == L'"' || c == L'<' || c == L'>' || c == L'^' ||
                            c == L'`' || c == L'{' || c == L'|' || c == L'}';
        if (!escape) {
            out.push_back(c);
            continue;
        }
        out.push_back(L'%');
        // Only characters up to 0x7F are escaped, so the two low nibbles hold the whole value.
        out.push_back(kHex[(c >> 4) & 15]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace qn
