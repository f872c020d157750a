// Signed updates and https only: the detached signatures of the configuration and the file lists, the serial
// number that stops a replayed older release, the rule that a signed list names every file's SHA-256, the one
// identity of the patcher, and the refusal of plain http addresses.
#include "engine/core.h"

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr uint64_t kSerialFileLimitBytes = 4096;

std::wstring TickQuery() { return L"t=" + std::to_wstring(GetTickCount64()); }

}  // namespace

std::wstring EngineCore::SerialPath() const { return JoinPath(temp_dir, L"Quenlor.serial"); }

bool EngineCore::AllowAddress(const std::wstring& url, const std::wstring& what) {
    if (!settings.require_https || IsHttpsUrl(url)) return true;
    Log(L"https zorunlu; http adresi reddedildi (%ls): %ls", what.c_str(), url.c_str());
    return Fail(Text("QN_HTTPS_REQUIRED") + L"\n" + what + L": " + url);
}

bool EngineCore::VerifyDocument(const std::wstring& document_url, const std::vector<uint8_t>& body,
                                const std::wstring& name) {
    if (!SignedUpdates()) return true;
    const std::wstring signature_url = UrlAddQuery(SignatureUrl(document_url), TickQuery());
    std::vector<uint8_t> signature;
    std::wstring error;
    // One byte more than a signature file may hold, so that an oversized one reaches the parser and is refused
    // as a bad signature rather than a missing one.
    if (!FetchWithRetry(signature_url, &signature, &error, kSignatureFileLimitBytes + 1)) {
        if (IsCancelled()) return false;
        Log(L"Imza alinamadi: %ls", signature_url.c_str());
        return Fail(Text("QN_SIGNATURE_MISSING") + L"\n" + name + L": " + error);
    }
    std::wstring detail;
    std::string key_id;
    if (VerifySignatureFile(body, signature, settings.update_keys, &detail, &key_id) != SignatureCheck::Valid) {
        Log(L"Imza gecersiz: %ls", document_url.c_str());
        return Fail(Text("QN_SIGNATURE_BAD") + L"\n" + name + L": " + detail);
    }
    Log(L"Imza dogrulandi: %ls (anahtar %ls)", name.c_str(), Utf8ToWide(key_id).c_str());
    return true;
}

bool EngineCore::AcceptConfig(const RemoteConfig& parsed) {
    for (const std::wstring& source : parsed.sources)
        if (!AllowAddress(source, L"crcpatch_url")) return false;
    for (const auto& source_mirrors : parsed.mirrors)
        for (const std::wstring& mirror : source_mirrors.second)
            if (!AllowAddress(mirror, L"mirror")) return false;
    if (!parsed.qn_patcher_url.empty() && !AllowAddress(parsed.qn_patcher_url, L"qn_patcher_url")) return false;
    if (!SignedUpdates()) return true;

    if (!parsed.qn_serial_valid) return Fail(Text("QN_INVALID_CONFIG") + L"\nqn_serial geçersiz");
    int64_t accepted = 0;
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(SerialPath(), &bytes, kSerialFileLimitBytes) &&
        !ParseSerial(TrimAscii(std::string(bytes.begin(), bytes.end())), &accepted)) {
        // Written atomically, so this is not a torn write; starting from 0 keeps the game updatable.
        Log(L"Uyari: Quenlor.serial okunamadi, 0 sayildi");
        accepted = 0;
    }
    if (parsed.qn_serial < accepted) {
        Log(L"Eski yapilandirma reddedildi: qn_serial %lld, kabul edilen %lld",
            static_cast<long long>(parsed.qn_serial), static_cast<long long>(accepted));
        return Fail(Text("QN_ROLLBACK") + L"\nqn_serial " + FormatInt64(parsed.qn_serial) +
                    L", daha önce kabul edilen " + FormatInt64(accepted));
    }
    if (parsed.qn_serial > accepted) {
        const std::string text = std::to_string(parsed.qn_serial) + "\r\n";
        if (!WriteFileAtomic(SerialPath(), text.data(), text.size())) Log(L"Uyari: Quenlor.serial yazilamadi");
    }
    return true;
}

bool EngineCore::AcceptSignedList(const std::vector<uint8_t>& body, const std::vector<FileEntry>& list,
                                  const std::wstring& name) {
    if (!SignedUpdates()) return true;
    int64_t config_serial = 0;
    {
        Lock lock(state_lock);
        config_serial = config.qn_serial;
    }
    int64_t list_serial = 0;
    const bool has_serial = FileListSerial(body, &list_serial);
    if (!has_serial || list_serial < config_serial) {
        const std::wstring shown = has_serial ? FormatInt64(list_serial) : std::wstring(L"yok");
        Log(L"Eski liste reddedildi: %ls (qn_serial %ls, yapilandirma %lld)", name.c_str(), shown.c_str(),
            static_cast<long long>(config_serial));
        return Fail(Text("QN_ROLLBACK") + L"\n" + name + L": qn_serial " + shown + L", yapılandırmanın " +
                    FormatInt64(config_serial));
    }
    for (const FileEntry& entry : list) {
        if (entry.sha256_known) continue;
        Log(L"Imzali listede SHA-256 yok: %ls (%ls)", entry.path.c_str(), name.c_str());
        return Fail(settings.locale.Format("QN_HASH_MISSING", {entry.path}) + L"\n" + name);
    }
    return true;
}

void EngineCore::ApplyPatcherIdentity(const RemoteConfig& run_config, std::vector<FileEntry>* merged) {
    if (own_exe_name.empty()) return;
    const std::wstring own_key = ToLowerWide(own_exe_name);
    for (auto it = merged->begin(); it != merged->end(); ++it) {
        if (ToLowerWide(it->path) != own_key) continue;
        const bool other_crc = run_config.qn_patcher_crc32_valid && it->crc32 != run_config.qn_patcher_crc32;
        const bool other_sha = SignedUpdates() && run_config.qn_patcher_sha256_known && it->sha256_known &&
                               it->sha256 != run_config.qn_patcher_sha256;
        if (other_crc || other_sha) {
            // Two descriptions of the patcher would swap it back and forth at every start.
            Log(L"Uyari: listedeki %ls (%08x) yapilandirmadaki patcherla (%08x) uyusmuyor; liste girdisi atlandi",
                it->path.c_str(), it->crc32, run_config.qn_patcher_crc32);
            merged->erase(it);
            return;
        }
        if (settings.started_after_update) {
            if (!own_exe_crc_known) {
                uint64_t size = 0;
                own_exe_crc_known = FileCrc32(exe_path, &own_exe_crc, &size);
            }
            if (!own_exe_crc_known || own_exe_crc != it->crc32) {
                Log(L"Uyari: patcher bu calismada zaten guncellendi; listedeki %ls (%08x) yeniden kurulmayacak",
                    it->path.c_str(), it->crc32);
                merged->erase(it);
            }
        }
        return;
    }
}

}  // namespace qn
