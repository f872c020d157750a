// Windows side of the text helpers: the system conversions, lower-casing and file-system queries.
#include "base/text.h"

#include <windows.h>

#include <climits>

namespace qn {

// Paths and list lines are nearly always plain ASCII, and a many-file run converts and lower-cases each
// several times: those are done here without the system's conversion calls (same result for ASCII).
namespace {

// True when no byte has its top bit set; such text means the same in UTF-8 and as wide characters.
bool AllAscii(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    return true;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& utf8) {
    // Each ASCII byte widens to a unit of the same value, as the system conversion would give.
    if (AllAscii(utf8.data(), utf8.size())) return std::wstring(utf8.begin(), utf8.end());
    // Above INT_MAX bytes the length passed is -1, which MultiByteToWide answers with an empty
    // result.
    return MultiByteToWide(CP_UTF8, 0, utf8.data(), utf8.size() > INT_MAX ? -1 : static_cast<int>(utf8.size()));
}

std::string WideToUtf8(const std::wstring& wide) {
    if (wide.empty() || wide.size() > INT_MAX) return std::string();
    bool ascii = true;
    for (wchar_t c : wide)
        if (static_cast<unsigned>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // With only units below 0x80, each becomes one byte of the same value.
    if (ascii) {
        std::string out(wide.size(), '\0');
        for (size_t i = 0; i < wide.size(); ++i) out[i] = static_cast<char>(wide[i]);
        return out;
    }
    int length = static_cast<int>(wide.size());
    // The first call only measures; the second writes, and any disagreement between them gives an
    // empty result.
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &out[0], needed, nullptr, nullptr) != needed)
        return std::string();
    return out;
}

std::wstring MultiByteToWide(unsigned code_page, unsigned long flags, const char* bytes, int length) {
    if (length <= 0) return std::wstring();
    // Same measure-then-write pattern; a flag such as MB_ERR_INVALID_CHARS makes invalid input
    // fail the whole conversion.
    int needed = MultiByteToWideChar(code_page, flags, bytes, length, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(code_page, flags, bytes, length, &out[0], needed) != needed) return std::wstring();
    return out;
}

bool IsValidUtf8(const char* bytes, size_t length) {
    if (length == 0) return true;
    if (length > INT_MAX) return false;
    if (AllAscii(bytes, length)) return true;
    // With MB_ERR_INVALID_CHARS the measuring call fails on any invalid sequence, so a positive
    // count means the bytes are valid.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), nullptr, 0) > 0;
}

std::wstring ToLowerWide(const std::wstring& text) {
    std::wstring out = text;
    bool ascii = true;
    // ASCII is lowered in place up to the first non-ASCII unit; the system call then lowers the
    // whole buffer, where the already lowered prefix stays as it is. An empty text never reaches
    // the system call.
    for (wchar_t& c : out) {
        if (static_cast<unsigned>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    if (!ascii) CharLowerBuffW(&out[0], static_cast<DWORD>(out.size()));
    return out;
}

std::wstring ExePath() {
    DWORD capacity = MAX_PATH;
    // The buffer grows 260, 520, and so on up to 8320 characters over six tries; a length equal to
    // the capacity means the path was cut short.
    for (int attempt = 0; attempt < 6; ++attempt, capacity *= 2) {
        std::wstring buffer(capacity, L'\0');
        DWORD length = GetModuleFileNameW(nullptr, &buffer[0], capacity);
        if (length == 0) return std::wstring();
        if (length < capacity) {
            buffer.resize(length);
            return buffer;
        }
    }
    return std::wstring();
}

bool DirectoryExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateDirectories(const std::wstring& path) {
    if (path.empty() || DirectoryExists(path)) return true;
    std::wstring parent = ParentPath(path);
    // A bare drive such as "C:" is never created, so the recursion stops there: "C:\a\b" creates
    // "C:\a" and then "C:\a\b".
    bool bare_drive = parent.size() == 2 && parent[1] == L':';
    if (!parent.empty() && parent != path && !bare_drive && !CreateDirectories(parent)) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    // Another creator may make the directory between the check and the call; that still counts
    // when the result is a directory.
    return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

}  // namespace qn
