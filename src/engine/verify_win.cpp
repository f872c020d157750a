// Signed updates and https only: the detached signatures of the configuration and the file lists, the shared
// trust rules (channel, pinned lists, serial, freshness, hashes), the serial kept in two places, the one
// identity of the patcher, and the refusal of plain http addresses.
#include "engine/core.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

// The most bytes read from Quenlor.serial, which only ever holds one decimal number and a line
// end.
constexpr uint64_t kSerialFileLimitBytes = 4096;

// A query that changes with the tick count, so two fetches of the same signature use different
// addresses.
std::wstring TickQuery() { return L"t=" + std::to_wstring(GetTickCount64()); }

// FILETIME counts 100-ns intervals since 1601-01-01 UTC: dividing by 10,000,000 gives seconds, and
// 11644473600 s separate 1601 from 1970, so a FILETIME of 116444736000000000 yields 0.
int64_t UnixNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

// Reads the REG_QWORD `name` under HKCU's kSerialRegistryKey. False, with `serial` untouched, when
// the key or value is missing, the type or size differs, or the value is above INT64_MAX, so the
// cast can never give a negative serial.
bool ReadRegistrySerial(const std::wstring& name, int64_t* serial) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSerialRegistryKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return false;
    uint64_t value = 0;
    DWORD type = 0, size = sizeof(value);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof(value) || value > static_cast<uint64_t>(INT64_MAX))
        return false;
    *serial = static_cast<int64_t>(value);
    return true;
}

// Creates the key when missing; the serial is stored as its 64-bit unsigned pattern, the form
// ReadRegistrySerial expects.
bool WriteRegistrySerial(const std::wstring& name, int64_t serial) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSerialRegistryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    const uint64_t value = static_cast<uint64_t>(serial);
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
}

}  // namespace

// The file copy of the accepted serial; the registry holds the other.
std::wstring EngineCore::SerialPath() const { return JoinPath(temp_dir, L"Quenlor.serial"); }

// Copies the settings that govern signed updates, so the shared trust rules judge with the same
// keys, threshold, channel and minimum as the signature checks here.
UpdatePolicy EngineCore::Policy() const {
    UpdatePolicy policy;
    policy.keys = settings.update_keys;
    policy.threshold = settings.update_threshold;
    policy.channel = settings.channel;
    policy.min_serial = settings.min_serial;
    policy.require_https = settings.require_https;
    return policy;
}

// True when https is not required or the address is https; otherwise logs the refusal and returns
// what Fail returns for the localized message.
bool EngineCore::AllowAddress(const std::wstring& url, const std::wstring& what) {
    if (!settings.require_https || IsHttpsUrl(url)) return true;
    Log(L"https zorunlu; http adresi reddedildi (%ls): %ls", what.c_str(), url.c_str());
    return Fail(Text("QN_HTTPS_REQUIRED") + L"\n" + what + L": " + url);
}

// True at once when updates are unsigned. Otherwise fetches the detached signature beside
// `document_url` and verifies `body` against the skin's keys and threshold. On false, `refusal` is
// empty only after a cancellation, which lets callers tell a stop from a refusal.
bool EngineCore::CheckDocumentSignature(const std::wstring& document_url, const std::vector<uint8_t>& body,
                                        const std::wstring& name, std::wstring* refusal) {
    refusal->clear();
    if (!SignedUpdates()) return true;
    const std::wstring signature_url = UrlAddQuery(SignatureUrl(document_url), TickQuery());
    std::vector<uint8_t> signature;
    std::wstring error;
    // One byte more than a signature file may hold, so that an oversized one reaches the parser and is refused
    // as a bad signature rather than a missing one.
    if (!FetchWithRetry(signature_url, &signature, &error, kSignatureFileLimitBytes + 1)) {
        // A cancelled run is not a signature fault: false with an empty refusal.
        if (IsCancelled()) return false;
        Log(L"Imza alinamadi: %ls", signature_url.c_str());
        *refusal = Text("QN_SIGNATURE_MISSING") + L"\n" + name + L": " + error;
        return false;
    }
    std::wstring detail;
    std::string key_id;
    if (VerifySignatureFile(body, signature, settings.update_keys, &detail, &key_id, settings.update_threshold) !=
        SignatureCheck::Valid) {
        Log(L"Imza gecersiz: %ls", document_url.c_str());
        *refusal = Text("QN_SIGNATURE_BAD") + L"\n" + name + L": " + detail;
        return false;
    }
    // key_id names the key whose signature passed.
    Log(L"Imza dogrulandi: %ls (anahtar %ls)", name.c_str(), Utf8ToWide(key_id).c_str());
    return true;
}

// An empty refusal means the run was cancelled, so nothing is reported through Fail.
bool EngineCore::VerifyDocument(const std::wstring& document_url, const std::vector<uint8_t>& body,
                                const std::wstring& name) {
    std::wstring refusal;
    if (CheckDocumentSignature(document_url, body, name, &refusal)) return true;
    return refusal.empty() ? false : Fail(refusal);
}

// The highest of the file serial, the registry serial and the skin's minimum, so losing or
// lowering one copy never lowers what is accepted. Example: file 7, registry 9, min_serial 5 gives
// 9, logs the file as old, and places_agree false.
int64_t EngineCore::AcceptedSerial(bool* places_agree) {
    int64_t from_file = 0, from_registry = 0;
    std::vector<uint8_t> bytes;
    const bool file_read = ReadWholeFile(SerialPath(), &bytes, kSerialFileLimitBytes);
    // An unreadable number still counts as a read file, worth 0, so places_agree stays false
    // unless the registry also says 0.
    if (file_read && !ParseSerial(TrimAscii(std::string(bytes.begin(), bytes.end())), &from_file)) {
        // Written atomically, so this is not a torn write; the registry copy still counts.
        Log(L"Uyari: Quenlor.serial okunamadi, 0 sayildi");
        from_file = 0;
    }
    // The value name is the lowercased game folder, so each install keeps its own serial whatever
    // the case of its path.
    const bool registry_read = ReadRegistrySerial(ToLowerWide(settings.game_dir), &from_registry);
    if (registry_read && from_registry > from_file)
        Log(L"Uyari: Quenlor.serial %ls (%lld); daha once kabul edilen %lld sayiliyor",
            file_read ? L"eski" : L"yok", static_cast<long long>(from_file), static_cast<long long>(from_registry));
    else if (file_read && from_file > from_registry)
        Log(L"Uyari: kayit defterindeki surum numarasi %ls; Quenlor.serial (%lld) sayiliyor",
            registry_read ? L"eski" : L"yok", static_cast<long long>(from_file));
    *places_agree = file_read && registry_read && from_file == from_registry;
    // Example: both copies 12 and min_serial 20 gives 20 with places_agree true, so AcceptConfig
    // stores a serial of at least 20.
    return std::max({from_file, from_registry, settings.min_serial});
}

// Writes both copies; a failed write is only logged, the run goes on. AcceptedSerial trims the
// line end again.
void EngineCore::RememberSerial(int64_t serial) {
    const std::string text = std::to_string(serial) + "\r\n";
    if (!WriteFileAtomic(SerialPath(), text.data(), text.size())) Log(L"Uyari: Quenlor.serial yazilamadi");
    if (!WriteRegistrySerial(ToLowerWide(settings.game_dir), serial))
        Log(L"Uyari: surum numarasi kayit defterine yazilamadi");
}

// Checks a parsed configuration with the shared rules, logs the reason for the refusals it knows,
// and fails with the locale text and detail. A serial is read and stored only for signed updates.
bool EngineCore::AcceptConfig(const RemoteConfig& parsed) {
    const bool signed_updates = SignedUpdates();
    bool places_agree = true;
    // Without signed updates no serial is kept: 0 accepts any qn_serial, and nothing is stored
    // afterwards.
    const int64_t accepted = signed_updates ? AcceptedSerial(&places_agree) : 0;
    // UnixNow gives the seconds since 1970 that qn_expires is compared with.
    const TrustVerdict verdict = CheckConfigRules(parsed, Policy(), accepted, UnixNow());
    if (!verdict.ok()) {
        switch (verdict.rule) {
            case TrustRule::HttpAddress:
                Log(L"https zorunlu; http adresi reddedildi (%ls): %ls", verdict.what.c_str(), verdict.value.c_str());
                break;
            case TrustRule::Rollback:
                Log(L"Eski yapilandirma reddedildi: qn_serial %ls, kabul edilen %ls", verdict.value.c_str(),
                    verdict.expected.c_str());
                break;
            case TrustRule::Expired:
                Log(L"Suresi dolmus yapilandirma reddedildi: qn_expires %ls, simdi %ls", verdict.value.c_str(),
                    verdict.expected.c_str());
                break;
            case TrustRule::WrongChannel:
                Log(L"Baska kanalin yapilandirmasi reddedildi: %ls (beklenen %ls)", verdict.value.c_str(),
                    verdict.expected.c_str());
                break;
            default: break;
        }
        return Fail(Text(TrustRuleLocaleKey(verdict.rule)) + L"\n" + TrustRuleDetail(verdict));
    }
    // A place that lost the serial gets it back at once.
    if (signed_updates && (parsed.qn_serial > accepted || !places_agree)) RememberSerial(parsed.qn_serial);
    return true;
}

// Hashes `body` and applies the shared list rules to it. On false `refusal` holds the localized
// text for the caller to report; this method itself never calls Fail.
bool EngineCore::CheckListTrust(const std::vector<uint8_t>& body, const std::vector<FileEntry>& list,
                                const RemoteConfig& run_config, const std::wstring& source, const std::wstring& name,
                                std::wstring* refusal) {
    Sha256Digest digest{};
    // A body whose SHA-256 cannot be computed cannot be matched against a pin, so it is refused as
    // a mismatched list.
    if (!Sha256Of(body.data(), body.size(), &digest)) {
        *refusal = Text("QN_LIST_MISMATCH") + L"\n" + name + L": SHA-256 hesaplanamadı";
        return false;
    }
    const TrustVerdict verdict = CheckListRules(body, digest, list, run_config, source, Policy());
    if (verdict.ok()) return true;
    switch (verdict.rule) {
        case TrustRule::HashMissing:
            Log(L"Imzali listede SHA-256 yok: %ls (%ls)", verdict.what.c_str(), name.c_str());
            *refusal = settings.locale.Format("QN_HASH_MISSING", {verdict.what}) + L"\n" + name;
            return false;
        case TrustRule::Rollback:
            Log(L"Eski liste reddedildi: %ls (qn_serial %ls, yapilandirma %ls)", name.c_str(), verdict.value.c_str(),
                verdict.expected.c_str());
            break;
        case TrustRule::ListMismatch:
            Log(L"Liste yapilandirmadakiyle ayni degil: %ls (SHA-256 %ls)", name.c_str(), verdict.value.c_str());
            break;
        default: break;
    }
    *refusal = Text(TrustRuleLocaleKey(verdict.rule)) + L"\n" + name + L": " + TrustRuleDetail(verdict);
    return false;
}

// Finds the first merged entry whose path equals the patcher's own name, ignoring case, and drops
// it when it describes another patcher than the configuration, or when this run already follows an
// update and the running file differs from it. The check stops after that first match.
void EngineCore::ApplyPatcherIdentity(const RemoteConfig& run_config, std::vector<FileEntry>* merged) {
    // With no own name known, no entry can be the patcher.
    if (own_exe_name.empty()) return;
    const std::wstring own_key = ToLowerWide(own_exe_name);
    for (auto it = merged->begin(); it != merged->end(); ++it) {
        if (ToLowerWide(it->path) != own_key) continue;
        // CRC is compared only when the configuration gives a valid one; SHA-256 only for signed
        // updates with both hashes known.
        const bool other_crc = run_config.qn_patcher_crc32_valid && it->crc32 != run_config.qn_patcher_crc32;
        const bool other_sha = SignedUpdates() && run_config.qn_patcher_sha256_known && it->sha256_known &&
                               it->sha256 != run_config.qn_patcher_sha256;
        if (other_crc || other_sha) {
            // Two descriptions of the patcher would swap it back and forth at every start.
            Log(L"Uyari: listedeki %ls (%08x) yapilandirmadaki patcherla (%08x) uyusmuyor; liste girdisi atlandi",
                it->path.c_str(), it->crc32, run_config.qn_patcher_crc32);
            // erase invalidates `it`, so the method returns right away.
            merged->erase(it);
            return;
        }
        if (settings.started_after_update) {
            if (!own_exe_crc_known) {
                uint64_t size = 0;
                // Cached across calls in own_exe_crc_known; when reading fails it stays false, the
                // entry is dropped, and the next call tries again.
                own_exe_crc_known = FileCrc32(exe_path, &own_exe_crc, &size);
            }
            if (!own_exe_crc_known || own_exe_crc != it->crc32) {
                Log(L"Uyari: patcher bu calismada zaten guncellendi; listedeki %ls (%08x) yeniden kurulmayacak",
                    it->path.c_str(), it->crc32);
                // After an update the running patcher is the installed one; an entry that differs
                // is not installed again in this run.
                merged->erase(it);
            }
        }
        return;
    }
}

}  // namespace qn
