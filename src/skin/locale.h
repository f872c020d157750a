#pragma once
// Every user-visible text, looked up by an ASCII key (case-insensitive): 85 built-in Turkish defaults,
// overridden by the package's locale file. Filled on the UI thread before any other thread exists; read
// without a lock afterwards.

#include <map>
#include <string>
#include <vector>

namespace qn {

class SkinPackage;

// Bytes a..z become A..Z; every other byte is unchanged.
std::string ToUpperAscii(const std::string& text);
// \" \' \\ and \n are escapes; any other backslash stays.
std::wstring UnescapeLocaleText(const std::wstring& text);
// Replaces each printf-style placeholder by the next argument (missing ones by nothing, surplus ones
// ignored, %% by %). Never reads beyond `args`, whatever the template says.
std::wstring FormatText(const std::wstring& format, const std::vector<std::wstring>& args);

class LocaleTable {
public:
    // Empties the table, then inserts the built-in entries.
    void LoadDefaults();
    // Parses a locale file (UTF-8 text) and inserts or replaces its entries. On a parse error returns
    // false with the reader's message in `error` and leaves the table unchanged.
    bool LoadXml(const std::string& text_utf8, std::wstring* error);
    // The text under ToUpperAscii(key), or an empty text.
    std::wstring Text(const std::string& key) const;
    // The stored text (also when empty), or `fallback` when the key is absent.
    std::wstring TextOr(const std::string& key, const std::wstring& fallback) const;
    // FormatText of Text(key) with `args`.
    std::wstring Format(const std::string& key, const std::vector<std::wstring>& args) const;
    // For skin attributes that hold either a key or a literal text.
    std::wstring Resolve(const std::string& value) const;
    // Number of entries (for tests and diagnostics).
    size_t size() const { return texts_.size(); }

private:
    std::map<std::string, std::wstring> texts_;
};

// The keys of the built-in texts, in their table order: every key the program itself reads.
std::vector<std::string> BuiltInLocaleKeys();
// The built-in text of `key` (any case), or null when the program has no such key.
const wchar_t* BuiltInLocaleText(const std::string& key);

// The locale entry to use for `language_path` (only its file-name part counts), or empty.
std::string ChooseLocaleFile(const SkinPackage& package, const std::wstring& language_path);

}  // namespace qn
