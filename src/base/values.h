#pragma once
// Reading values out of narrow text, the settings-text (ini) reader, URL building and the safety rules for
// file names that come from the server. No state, no exceptions, no log: failure is `false` or the
// caller's default, and outputs are left untouched.

#include <cstdint>
#include <map>
#include <string>

namespace qn {

using SettingMap = std::map<std::string, std::string>;

bool ParseBool(const std::string& text, bool default_value);
// Optional sign and decimal digits; the magnitude may not exceed 2^47 - 1.
bool ParseInt64(const std::string& text, int64_t* value);
// Decimal digits only (no sign, no blanks, not trimmed), up to 2^64 - 1: file times, process start times.
bool ParseUint64(const std::string& text, uint64_t* value);
// ParseInt64 limited to -2147483647..2147483647; anything else gives `default_value`.
int ParseInt(const std::string& text, int default_value);
// Optional "0x"/"0X" and 1 to 8 hex digits; not trimmed.
bool ParseHex32(const std::string& text, uint32_t* value);
// Optional '#' and exactly 6 (opaque RRGGBB) or 8 (AARRGGBB) hex digits; trimmed.
bool ParseColor(const std::string& text, uint32_t* argb);

// Keys are lower-case "section.key" (or "key" before any section). Never fails; bad lines are skipped.
SettingMap ParseIniText(const std::string& bytes);
std::string IniValue(const SettingMap& map, const std::string& key, const std::string& default_value);

// A server file name made into a backslash-separated relative path, or `false` (output untouched) for
// anything that could leave the game folder or name a device: absolute and drive paths, "." and "..",
// reserved names, control and wildcard characters, more than 240 characters.
bool NormalizeRelativePath(const std::string& name_utf8, std::wstring* relative);
// A name Windows opens as a device whatever folder it is in: con, prn, aux, nul, conin$, conout$, com and lpt
// with a digit (also the superscripts 1 to 3), ignoring case, an extension and the spaces before it.
bool IsReservedDeviceName(const std::wstring& component);

std::wstring UrlJoin(const std::wstring& base, const std::wstring& relative);
// Drops any "#fragment" and appends `parameter` after '?' or '&'.
std::wstring UrlAddQuery(const std::wstring& url, const std::wstring& parameter);
// The address of a document's detached signature: ".sig" appended to the path, the query and fragment kept.
std::wstring SignatureUrl(const std::wstring& document_url);
// True when the address starts with "https://" (any letter case, after trimming).
bool IsHttpsUrl(const std::wstring& url);
// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ and '/'.
std::string UrlEncodePath(const std::string& path_utf8);
// An address made safe to hand to the shell, which puts it into the browser's command line: the ASCII
// characters that a URL may not contain (controls, space, '"', '<', '>', '^', '`', '{', '|', '}') are
// percent-encoded, so an address from a server can never close the quotes around it and add arguments.
// Browsers read the encoded form as the same address; everything else is left as it is.
std::wstring UrlEscapeForShell(const std::wstring& url);

}  // namespace qn
