#pragma once
// The two small package files that configure a build apart from its look: "quenlor.ini" (settings) and
// the url file (where the remote configuration lives, which local file caches it, which locale file).

#include <cstdint>
#include <string>
#include <vector>

#include "base/signing.h"

namespace qn {

class SkinPackage;

struct SkinSettings {
    std::wstring title;
    int connections = 4;   // 1..8
    int segment_mb = 4;    // 1..64
    int max_kbps = 0;      // "max_kbps": every connection together, in KiB (1024 bytes) per second; 0: no limit
    bool close_on_start = true;
    bool auto_start = false;
    bool allow_start_on_error = false;
    bool browser_emulation = true;
    std::wstring run_args;
    // Signed updates: every configuration and file list must carry a signature by one of these keys.
    std::vector<PublicKeyP256> update_keys;
    // Not empty when "update_key" lists a text that is no key: the skin must then fail to load, so that a
    // typo can never switch signing off.
    std::wstring update_key_error;
    int update_threshold = 1;     // "update_threshold": valid signatures from this many different listed keys
    std::string channel = "live";  // "channel": the only channel whose releases this build takes
    int64_t min_serial = 0;       // "min_serial": no release older than this, even on a fresh install
    bool require_https = false;  // refuse every plain http address
    // "update_report": the skin lets the patcher send the update report to the address the remote
    // configuration names (qn_report_url); off unless the operator turns it on.
    bool update_report = false;
};

// The settings from the bytes of "quenlor.ini" (any encoding NormalizeToUtf8 accepts). Every value falls back
// to its default, except a broken "update_key", which is reported in `update_key_error`.
SkinSettings LoadSettings(const std::vector<uint8_t>& ini_bytes);
// Every key LoadSettings reads, as "section.key" in lower case, sorted: what a skin's quenlor.ini may set.
std::vector<std::string> KnownSettingKeys();

// "rilvanepatch.url.xml", else the first entry ending in ".url.xml", else "url.xml", else empty.
std::string ChooseUrlFile(const SkinPackage& package);

struct UrlFileValues {
    std::wstring remote_config_path;
    std::wstring local_config_path = L"varkelrilvane.config.xml";
    std::wstring language_path = L"RilvanePatch.locale.xml";
    // The language whose locale file serves an interface language the skin has no file for ("en"); empty:
    // the file that languagePath names.
    std::string fallback_language;
    std::string url_file;  // entry name that was used
};

// The url file's attributes LoadUrlFile reads.
const std::vector<std::string>& UrlFileAttributes();

// Chooses and reads the url file. Fails with "Skin içinde RilvanePatch.url.xml yok." when there is none,
// or "<entry> okunamadı: <reader message>" when it does not parse; `values` is then unspecified.
bool LoadUrlFile(const SkinPackage& package, UrlFileValues* values, std::wstring* error);

}  // namespace qn
