#pragma once
// Every user-visible text and number format, looked up by an ASCII key (case-insensitive): built-in
// Turkish defaults, overridden by the package's locale file for the user's interface language. Filled on the
// UI thread before any other thread exists; read without a lock afterwards.

#include <map>
#include <string>
#include <vector>

#include "base/format.h"

namespace qn {

class SkinPackage;

// Bytes a..z become A..Z; every other byte is unchanged.
std::string ToUpperAscii(const std::string& text);
// \" \' \\ and \n are escapes; any other backslash stays.
std::wstring UnescapeLocaleText(const std::wstring& text);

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
    // How numbers, sizes, speeds, durations and percentages are written (the QN_FMT_ keys).
    NumberStyle Numbers() const;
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

// The locale file for the user's interface language `ui_language` (a tag such as "en-US"; empty: unknown).
// A locale file names its language in the root's "language" attribute; one without it is Turkish, the
// language of the built-in texts. An unknown interface language gives ChooseLocaleFile's file. Otherwise the
// file of the whole tag wins, then one of its primary language ("en"),
// then the file of `fallback_language` (the url file's "fallbackLanguage"), then ChooseLocaleFile. Files
// that do not parse take no part in the choice. Returns the entry's stored name, or empty.
std::string ChooseLocaleFileForLanguage(const SkinPackage& package, const std::wstring& language_path,
                                        const std::string& ui_language, const std::string& fallback_language);

// The language a locale file declares ("tr" when it declares none), lower-cased; empty when it does not
// parse.
std::string LocaleFileLanguage(const std::string& text_utf8);

// The user's interface language as a tag ("en-US"), or empty when the system does not say. Windows build.
std::string UserInterfaceLanguageTag();

}  // namespace qn
