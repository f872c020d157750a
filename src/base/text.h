#pragma once
// Text and paths: UTF-8 and wide conversions, trimming, case folding, splitting, path pieces, the location
// of the running executable and directory helpers. Nothing here keeps state, throws or logs; failure is an
// empty result or `false`. Whitespace means exactly tab, line feed, carriage return and space.

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// Invalid UTF-8 sequences become the replacement character, as the system conversion does.
std::wstring Utf8ToWide(const std::string& utf8);
// Empty on empty input or a failed conversion (for example an unpaired surrogate).
std::string WideToUtf8(const std::wstring& wide);
// The system conversion with `code_page` and `flags`; empty for a length of 0 or less or a failed
// conversion. The native build knows code pages 65001 (UTF-8) and 1254 (Turkish).
std::wstring MultiByteToWide(unsigned code_page, unsigned long flags, const char* bytes, int length);
// A text file's bytes as UTF-8: UTF-8 BOM dropped, UTF-16 LE/BE (with BOM) converted, valid UTF-8 kept,
// anything else read as Windows code page 1254.
std::string NormalizeToUtf8(const std::string& bytes);
// True when `bytes` is entirely valid UTF-8 (what the strict system conversion accepts).
bool IsValidUtf8(const char* bytes, size_t length);

std::string TrimAscii(const std::string& text);
std::wstring TrimWide(const std::wstring& text);
std::string ToLowerAscii(const std::string& text);
// Lower-cases with the system rule for wide text, which also folds non-ASCII capitals such as Ş and Ç.
std::wstring ToLowerWide(const std::wstring& text);
bool EqualsNoCaseAscii(const std::string& a, const std::string& b);
bool EndsWithNoCaseAscii(const std::string& text, const std::string& suffix);
bool EndsWithNoCaseWide(const std::wstring& text, const std::wstring& suffix);
// Splits at each line feed, dropping a carriage return right before it; the text after the last line feed
// is always a line, so empty input gives one empty line.
std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> SplitWhitespace(const std::string& text);
// The text after the end of the `count`-th token of SplitWhitespace's kind (so a last field may hold spaces).
std::string RestAfterTokens(const std::string& line, int count);

// Both '\' and '/' separate path components when taking paths apart.
std::wstring ParentPath(const std::wstring& path);
std::wstring FileNamePart(const std::wstring& path);
std::wstring FileStem(const std::wstring& path);
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);

// Full path of the running executable; empty when it cannot be obtained.
std::wstring ExePath();
// The folder of the running executable: the game folder.
std::wstring ExeDir();
// True when `path` is a directory afterwards; parents are created first. Nothing created is removed on failure.
bool CreateDirectories(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
bool FileExists(const std::wstring& path);

}  // namespace qn
