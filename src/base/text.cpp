/*
 * Platform-independent text helpers: trimming, ASCII case folding, line and token splitting, path
 * pieces and encoding detection, built on the conversions and system queries that each platform
 * supplies for base/text.h. NormalizeToUtf8 picks an encoding from a byte-order mark, then from
 * UTF-8 validity, and otherwise reads the bytes as code page 1254. Every path helper finds
 * components through LastSeparator, so '\' and '/' count alike, while JoinPath inserts '\'.
 */
#include "base/text.h"

namespace qn {
namespace {

bool IsSpace(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// One body serves both string widths: " \tab \r\n" gives "ab", and an empty or all-whitespace text
// gives an empty one.
template <typename String>
String Trim(const String& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(static_cast<wchar_t>(text[begin]))) ++begin;
    while (end > begin && IsSpace(static_cast<wchar_t>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

size_t LastSeparator(const std::wstring& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return i - 1;
    return std::wstring::npos;
}

// UTF-16 code units stored one per wchar_t: on Windows that is the native form; elsewhere WideToUtf8
// joins the surrogate pairs.
std::string Utf16BytesToUtf8(const std::string& bytes, size_t start, bool big_endian) {
    std::wstring units;
    units.reserve((bytes.size() - start) / 2);
    // An odd trailing byte is dropped, since a unit needs both bytes: after FF FE, the bytes 41 00
    // give the unit 0x0041.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        uint8_t first = static_cast<uint8_t>(bytes[i]);
        uint8_t second = static_cast<uint8_t>(bytes[i + 1]);
        units.push_back(static_cast<wchar_t>(big_endian ? (first << 8 | second) : (second << 8 | first)));
    }
    return WideToUtf8(units);
}

}  // namespace

std::string NormalizeToUtf8(const std::string& bytes) {
    if (bytes.empty()) return std::string();
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // The BOM tests come before the validity test because a UTF-8 BOM is itself valid UTF-8 and
    // would otherwise be kept.
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return bytes.substr(3);
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return Utf16BytesToUtf8(bytes, 2, false);
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return Utf16BytesToUtf8(bytes, 2, true);
    if (IsValidUtf8(bytes.data(), bytes.size())) return bytes;
    return WideToUtf8(MultiByteToWide(1254, 0, bytes.data(), static_cast<int>(bytes.size())));
}

std::string TrimAscii(const std::string& text) { return Trim(text); }
std::wstring TrimWide(const std::wstring& text) { return Trim(text); }

std::string ToLowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

bool EndsWithNoCaseAscii(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return EqualsNoCaseAscii(text.substr(text.size() - suffix.size()), suffix);
}

bool EndsWithNoCaseWide(const std::wstring& text, const std::wstring& suffix) {
    if (text.size() < suffix.size()) return false;
    return ToLowerWide(text.substr(text.size() - suffix.size())) == ToLowerWide(suffix);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        size_t end = lf;
        // A carriage return is dropped only right before a line feed: "a\r\nb\r" gives "a" and
        // "b\r".
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

std::vector<std::string> SplitWhitespace(const std::string& text) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !IsSpace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

std::string RestAfterTokens(const std::string& line, int count) {
    size_t i = 0;
    // Whitespace before the rest is kept: "set key some value" with count 2 gives " some value";
    // fewer tokens than `count` give an empty text.
    for (int t = 0; t < count; ++t) {
        while (i < line.size() && IsSpace(static_cast<unsigned char>(line[i]))) ++i;
        while (i < line.size() && !IsSpace(static_cast<unsigned char>(line[i]))) ++i;
    }
    return line.substr(i);
}

std::wstring ParentPath(const std::wstring& path) {
    size_t sep = LastSeparator(path);
    if (sep == std::wstring::npos) return std::wstring();
    return path.substr(0, sep);
}

std::wstring FileNamePart(const std::wstring& path) {
    size_t sep = LastSeparator(path);
    if (sep == std::wstring::npos) return path;
    return path.substr(sep + 1);
}

std::wstring FileStem(const std::wstring& path) {
    std::wstring name = FileNamePart(path);
    // Only the last component is searched for a dot, so "v1.2\file" gives "file", and "a.tar.gz"
    // gives "a.tar".
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return name;
    return name.substr(0, dot);
}

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // A trailing separator of either kind is reused: "dir/" and "x" give "dir/x", while "C:\game"
    // and "data" give "C:\game\data".
    if (IsSeparator(a.back())) return a + b;
    return a + L'\\' + b;
}

std::wstring ExeDir() { return ParentPath(ExePath()); }

}  // namespace qn
