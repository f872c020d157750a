// The patcher's own update: download the executable the configuration names, check its CRC-32 (and with a
// key its signed SHA-256), swap it with the running one and start it. Without a key nothing here fails the
// run; every problem is logged and the old executable goes on. With a key an executable that the signed
// configuration does not vouch for fails the run.
#include "engine/core.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"
#include "lz/lz.h"

namespace qn {
namespace {

constexpr DWORD kVerifyBlockBytes = 1048576;

// Opens `path` so that nobody else can write, rename or delete it while it is open, and computes its CRC-32
// (and SHA-256 when `expected_sha256` is given) through that handle in one read. The handle stays open in
// `file` and may rename the file itself (RenameOpenFile), so what was verified is what gets placed.
bool OpenVerified(const std::wstring& path, uint32_t expected_crc, const Sha256Digest* expected_sha256,
                  UniqueHandle* file) {
    file->reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!*file) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kVerifyBlockBytes]);
    if (!buffer) return false;
    std::optional<Sha256> sha256;
    if (expected_sha256) sha256.emplace();
    uint8_t* const block = buffer.get();
    const auto on_block = [&sha256, block](uint32_t block_bytes) {
        if (sha256) sha256->Update(block, block_bytes);
        return true;
    };
    uint32_t crc = 0;
    uint64_t total = 0;
    if (!Crc32OfOpenFile(file->get(), block, kVerifyBlockBytes, &crc, &total, on_block) || total == 0 ||
        crc != expected_crc)
        return false;
    Sha256Digest digest;
    return !sha256 || (sha256->Finish(&digest) && digest == *expected_sha256);
}

// The uncompressed size an ".lz" image declares in its first four bytes (little-endian).
bool LzDeclaredSize(const std::vector<uint8_t>& bytes, uint64_t* size) {
    if (bytes.size() < 4) return false;
    *size = static_cast<uint64_t>(bytes[0]) | static_cast<uint64_t>(bytes[1]) << 8 |
            static_cast<uint64_t>(bytes[2]) << 16 | static_cast<uint64_t>(bytes[3]) << 24;
    return true;
}

}  // namespace

EngineCore::SelfUpdateResult EngineCore::SelfUpdate() {
    RemoteConfig run_config;
    {
        Lock lock(state_lock);
        run_config = config;
    }
    if (!run_config.qn_patcher_crc32_valid || run_config.qn_patcher_url.empty()) return SelfUpdateResult::NotDone;
    if (!own_exe_crc_known) {
        uint64_t size = 0;
        own_exe_crc_known = FileCrc32(exe_path, &own_exe_crc, &size);
        if (!own_exe_crc_known) return SelfUpdateResult::NotDone;
    }
    const uint32_t wanted = run_config.qn_patcher_crc32;
    if (own_exe_crc == wanted) return SelfUpdateResult::NotDone;
    if (settings.started_after_update) {
        Log(L"Uyari: patcher bu calismada zaten guncellendi; yeniden degistirilmeyecek (%08x -> %08x)", own_exe_crc,
            wanted);
        return SelfUpdateResult::NotDone;
    }
    // With a key, only an executable whose signed SHA-256 is known may replace this one.
    if (SignedUpdates() && !run_config.qn_patcher_sha256_known) {
        Log(L"Imzali yapilandirmada qn_patcher_sha256 yok");
        Fail(settings.locale.Format("QN_HASH_MISSING", {FileNamePart(exe_path)}) + L"\nqn_patcher_sha256");
        return SelfUpdateResult::Refused;
    }
    Log(L"Patcher guncellemesi var: %08x -> %08x", own_exe_crc, wanted);
    status.SetPhase(EnginePhase::Downloading, Text("QN_SELF_UPDATE"));

    // With a key a patcher that cannot be obtained fails the run (the player may retry); without one the run
    // goes on with this patcher, as it always did.
    const bool signed_updates = SignedUpdates();
    const auto unobtainable = [&](const std::wstring& detail) {
        if (!signed_updates) return SelfUpdateResult::NotDone;
        Fail(Text("QN_PATCHER_UNAVAILABLE") + L"\n" + detail);
        return SelfUpdateResult::Refused;
    };
    std::wstring address = ToLowerWide(run_config.qn_patcher_url);
    address = address.substr(0, address.find(L'?'));
    const bool lz = EndsWithNoCaseWide(address, L".lz");
    // The signed size bounds the download, and an .lz's declared size before anything is decoded: a served
    // image cannot make this 32-bit process fill its memory.
    uint64_t limit = kPatcherLimitBytes;
    if (run_config.qn_patcher_size_known)
        limit = std::min<uint64_t>(limit, lz ? LzWorstCaseBytes(run_config.qn_patcher_size) : run_config.qn_patcher_size);

    // The expected CRC in the address gives every patcher version its own URL, so no cache serves an old one.
    const std::wstring url = UrlAddQuery(run_config.qn_patcher_url, L"v=" + Utf8ToWide(FormatHex32(wanted)));
    std::vector<uint8_t> bytes;
    std::wstring error;
    if (!FetchWithRetry(url, &bytes, &error, limit)) {
        if (IsCancelled()) return signed_updates ? SelfUpdateResult::Refused : SelfUpdateResult::NotDone;
        Log(L"Patcher indirilemedi: %ls", error.c_str());
        return unobtainable(run_config.qn_patcher_url + L": " + error);
    }
    std::vector<uint8_t> decoded;
    const std::vector<uint8_t>* image = &bytes;
    if (lz) {
        uint64_t declared = 0;
        const bool sized = LzDeclaredSize(bytes, &declared);
        if (sized && ((run_config.qn_patcher_size_known && declared != run_config.qn_patcher_size) ||
                      declared > kPatcherLimitBytes)) {
            Log(L"Patcher .lz boyutu reddedildi: %llu bayt", static_cast<unsigned long long>(declared));
            if (!signed_updates) return SelfUpdateResult::NotDone;
            Fail(settings.locale.Format("QN_HASH_MISMATCH", {FileNamePart(exe_path)}) + L"\n" +
                 run_config.qn_patcher_url + L": .lz " + std::to_wstring(declared) + L" bayt bildiriyor");
            return SelfUpdateResult::Refused;
        }
        std::wstring message;
        if (!LzDecodeMemory(bytes.data(), bytes.size(), &decoded, &message)) {
            Log(L"Patcher .lz cozulemedi: %ls", message.c_str());
            return unobtainable(run_config.qn_patcher_url + L": " + message);
        }
        image = &decoded;
    }
    // Downloaded code runs only when it is exactly the executable the configuration names.
    if (image->empty() || Crc32(image->data(), image->size()) != wanted ||
        (run_config.qn_patcher_size_known && image->size() != run_config.qn_patcher_size)) {
        Log(L"Patcher CRC uyusmadi, guncelleme atlandi.");
        if (!signed_updates) return SelfUpdateResult::NotDone;
        // With a key, a wrong CRC-32 is as much a forgery as a wrong SHA-256.
        Fail(settings.locale.Format("QN_HASH_MISMATCH", {FileNamePart(exe_path)}) + L"\n" + run_config.qn_patcher_url);
        return SelfUpdateResult::Refused;
    }
    Sha256Digest digest{};
    if (SignedUpdates() &&
        (!Sha256Of(image->data(), image->size(), &digest) || digest != run_config.qn_patcher_sha256)) {
        // The CRC-32 matched: someone made a file to pass it. This is refused, not skipped.
        Log(L"Patcher SHA-256 uyusmadi: beklenen %ls gelen %ls",
            Utf8ToWide(HexText(run_config.qn_patcher_sha256.data(), run_config.qn_patcher_sha256.size())).c_str(),
            Utf8ToWide(HexText(digest.data(), digest.size())).c_str());
        Fail(settings.locale.Format("QN_HASH_MISMATCH", {FileNamePart(exe_path)}) + L"\n" + run_config.qn_patcher_url);
        return SelfUpdateResult::Refused;
    }
    if (!WriteFileAtomic(NewPatcherPath(), image->data(), image->size())) return SelfUpdateResult::NotDone;
    {
        Lock lock(state_lock);
        new_patcher_crc = wanted;
        new_patcher_crc_known = true;
        new_patcher_sha256 = digest;
        new_patcher_sha256_known = SignedUpdates();
    }
    return ReplaceSelfAndRestart() ? SelfUpdateResult::Started : SelfUpdateResult::NotDone;
}

std::wstring EngineCore::NewPatcherPath() const { return JoinPath(temp_dir, FileNamePart(exe_path) + L".new"); }

bool EngineCore::ReplaceSelfAndRestart() {
    const std::wstring fresh = NewPatcherPath();
    std::wstring old = JoinPath(temp_dir, FileNamePart(exe_path) + L".old");
    uint32_t expected = 0;
    bool known = false;
    Sha256Digest expected_sha256{};
    bool sha256_known = false;
    {
        Lock lock(state_lock);
        expected = new_patcher_crc;
        known = new_patcher_crc_known;
        expected_sha256 = new_patcher_sha256;
        sha256_known = new_patcher_sha256_known;
    }
    if (settings.started_after_update) {
        Log(L"Uyari: patcher bu calismada zaten guncellendi; yeniden degistirilmeyecek");
        DeleteFileW(fresh.c_str());
        return false;
    }
    // With a key the SHA-256 was known when the file was accepted; without it nothing may be swapped in.
    if (SignedUpdates() && !sha256_known) known = false;
    // The file was verified when it arrived, but it waited in the temp folder since: check it again, and keep
    // it closed to writers until it stands in place.
    UniqueHandle verified;
    if (!known || !OpenVerified(fresh, expected, sha256_known ? &expected_sha256 : nullptr, &verified)) {
        Log(L"Kendini guncelleme: yeni exe dogrulanamadi, silindi: %ls", fresh.c_str());
        verified.reset();
        DeleteFileW(fresh.c_str());
        return false;
    }

    DeleteFileW(old.c_str());
    if (!MoveFileExW(exe_path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Another volume, or no temp folder: beside the executable works wherever the executable can move.
        old = exe_path + L".old";
        DeleteFileW(old.c_str());
        if (!MoveFileExW(exe_path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const DWORD code = GetLastError();
            Log(L"Kendini guncelleme: eski exe tasinamadi (%u)", static_cast<unsigned>(code));
            verified.reset();
            DeleteFileW(fresh.c_str());
            return false;
        }
    }
    // The data was flushed when the file was written. Renamed through the handle that verified it, so no other
    // file can take its place by name; only across volumes (temp\ elsewhere) is it moved by name, and then the
    // placed file is verified once more before it is started.
    DWORD rename_code = 0;
    if (!RenameOpenFile(verified.get(), exe_path, &rename_code)) {
        verified.reset();
        // Another volume, or a platform without renames by handle: moved by name, then verified where it
        // stands before anything starts it.
        const bool by_name = rename_code == ERROR_NOT_SAME_DEVICE || rename_code == ERROR_INVALID_PARAMETER ||
                             rename_code == ERROR_NOT_SUPPORTED || rename_code == ERROR_CALL_NOT_IMPLEMENTED;
        if (by_name) Log(L"Kendini guncelleme: tutamakla tasinamadi (%u), adiyla tasiniyor", static_cast<unsigned>(rename_code));
        if (!by_name ||
            !MoveFileExW(fresh.c_str(), exe_path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) ||
            !OpenVerified(exe_path, expected, sha256_known ? &expected_sha256 : nullptr, &verified)) {
            const DWORD code = !by_name ? rename_code : GetLastError();
            Log(L"Kendini guncelleme: yeni exe yerlestirilemedi (%u)", static_cast<unsigned>(code));
            verified.reset();
            MoveFileExW(old.c_str(), exe_path.c_str(), MOVEFILE_REPLACE_EXISTING);
            return false;
        }
    }
    verified.reset();

    uint32_t code = 0;
    if (!StartProcess(exe_path, L"--qn-updated", settings.game_dir, &code)) {
        Log(L"Yeni patcher baslatilamadi (%u)", static_cast<unsigned>(code));
        return false;
    }
    LogResult(L"Patcher guncellendi, yeni surum baslatildi.");
    PostMessageW(window, WM_QN_EXIT, 0, 0);
    return true;
}

}  // namespace qn
