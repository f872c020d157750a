// Portable stand-ins for the system text conversions, used by the native build of the core. They follow
// the Windows rules closely enough for the parsers: invalid UTF-8 becomes U+FFFD, code page 1254 is
// decoded by table, and lower-casing covers the scripts a game's texts use.
#include "base/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qn {
namespace {

// The only two code pages MultiByteToWide understands here; any other gives an empty result.
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageTurkish = 1254;

// Code page 1254 bytes 0x80..0x9F; undefined bytes map to the control character of the same value, as
// the Windows conversion does.
const char16_t kCp1254High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x008E, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};

// ASCII passes through, 0x80..0x9F go through the table, and above that each byte keeps its own
// value except the six listed.
wchar_t Cp1254ToWide(uint8_t b) {
    if (b < 0x80) return b;
    if (b < 0xA0) return kCp1254High[b - 0x80];
    switch (b) {
        case 0xD0: return 0x011E;
        case 0xDD: return 0x0130;
        case 0xDE: return 0x015E;
        case 0xF0: return 0x011F;
        case 0xFD: return 0x0131;
        case 0xFE: return 0x015F;
        default: return b;
    }
}

// Decodes one UTF-8 sequence at `p`; returns its length, or 0 for an invalid sequence (overlong forms,
// surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(const uint8_t* p, size_t left, uint32_t* code) {
    uint8_t b = p[0];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    size_t need;
    uint32_t min;
    // The lead byte fixes the sequence length and the smallest value that length may encode; a
    // stray continuation byte or a lead of 0xF8 or above is invalid.
    if ((b & 0xE0) == 0xC0) {
        need = 2, min = 0x80, *code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        need = 3, min = 0x800, *code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        need = 4, min = 0x10000, *code = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid rather than read past `left`.
    if (left < need) return 0;
    for (size_t i = 1; i < need; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        *code = (*code << 6) | (p[i] & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80, so it gives 0; ED A0 80
    // decodes to 0xD800, a surrogate, and is refused too.
    if (*code < min || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return need;
}

// Expects a scalar value, as WideToUtf8 leaves it; for example 0xE9 becomes the two bytes C3 A9.
void AppendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Case folding by Unicode block; anything outside the listed ranges comes back unchanged.
wchar_t LowerChar(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return c + 32;
    if (c < 0xC0) return c;
    // Capitals in 0xC0..0xDE sit 32 below their small forms; 0xD7 is left as it is.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    // Must come before the pair rule below, which would turn 0x130 into 0x131.
    if (c == 0x130) return L'i';
    // In these blocks capitals are even and small letters odd, so 0x15E gives 0x15F and odd values
    // such as 0x131 stay as they are.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // Here capitals are odd, so only odd values move up by one.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// The file-system calls take UTF-8 with '/', so a path written with '\' still resolves.
std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

std::wstring MultiByteToWide(unsigned code_page, unsigned long flags, const char* bytes, int length) {
    if (length <= 0) return std::wstring();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    std::wstring out;
    out.reserve(static_cast<size_t>(length));
    // Code page 1254 maps byte for byte, so the length never changes and `flags` is not consulted.
    if (code_page == kCodePageTurkish) {
        for (int i = 0; i < length; ++i) out.push_back(Cp1254ToWide(p[i]));
        return out;
    }
    if (code_page != kCodePageUtf8) return std::wstring();
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        uint32_t code = 0;
        size_t used = DecodeUtf8(p, left, &code);
        // In the lenient mode an invalid byte becomes U+FFFD and decoding resumes at the next
        // byte: "A" followed by a final C3 gives 'A' and U+FFFD.
        if (used == 0) {
            if (flags != 0) return std::wstring();  // the strict conversion fails on invalid input
            code = 0xFFFD;
            used = 1;
        }
        out.push_back(static_cast<wchar_t>(code));
        p += used;
        left -= used;
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
    return MultiByteToWide(kCodePageUtf8, 0, utf8.data(), static_cast<int>(utf8.size()));
}

std::string WideToUtf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    // UTF-16 units stored one per wchar_t, as Utf16BytesToUtf8 stores them, are joined here: D83D
    // then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            uint32_t low = static_cast<uint32_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // An unpaired surrogate or a value above U+10FFFF is written as U+FFFD, so the output is
        // always well-formed UTF-8.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        AppendUtf8(&out, c);
    }
    return out;
}

// Same decoder as MultiByteToWide, so exactly the bytes its strict mode accepts pass; empty input
// is valid.
bool IsValidUtf8(const char* bytes, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    while (length > 0) {
        uint32_t code = 0;
        size_t used = DecodeUtf8(p, length, &code);
        if (used == 0) return false;
        p += used;
        length -= used;
    }
    return true;
}

std::wstring ToLowerWide(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) c = LowerChar(c);
    return out;
}

std::wstring ExePath() {
    std::string buffer(4096, '\0');
    // readlink writes no terminating zero and returns the link's length; a result that fills the
    // whole buffer may be truncated and is refused.
    ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::wstring();
    buffer.resize(static_cast<size_t>(length));
    return Utf8ToWide(buffer);
}

bool DirectoryExists(const std::wstring& path) {
    struct stat info;
    // An empty path is false before any call; stat follows symbolic links.
    return !path.empty() && stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::wstring& path) {
    struct stat info;
    // Anything that exists and is not a directory counts, not only regular files.
    return !path.empty() && stat(NativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool CreateDirectories(const std::wstring& path) {
    if (path.empty() || DirectoryExists(path)) return true;
    std::wstring parent = ParentPath(path);
    // Parents are made first by recursion; ParentPath of "/a" is empty, which ends the recursion
    // at the root.
    if (!parent.empty() && parent != path && !CreateDirectories(parent)) return false;
    if (mkdir(NativePath(path).c_str(), 0777) == 0) return true;
    // Another creator may make the directory between the check and mkdir; that still counts as
    // success when the result is a directory.
    return errno == EEXIST && DirectoryExists(path);
}

}  // namespace qn
