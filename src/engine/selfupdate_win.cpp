// The patcher's own update: download the executable the configuration names, check its CRC-32, swap it with
// the running one and start it. Nothing here fails the run; every problem is logged and the old executable
// goes on.
#include "engine/core.h"

#include <memory>
#include <new>

#include "base/crc32.h"
#include "base/format.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"
#include "lz/lz.h"

namespace qn {
namespace {

constexpr DWORD kVerifyBlockBytes = 1048576;

// Opens `path` so that nobody can write to it while it is open (it may still be renamed), and computes its
// CRC-32 through that handle. The handle stays open in `file`, so what was verified is what gets moved.
bool OpenVerified(const std::wstring& path, uint32_t expected_crc, UniqueHandle* file) {
    file->reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!*file) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kVerifyBlockBytes]);
    uint32_t crc = 0;
    uint64_t total = 0;
    return buffer && Crc32OfOpenFile(file->get(), buffer.get(), kVerifyBlockBytes, &crc, &total) && total > 0 &&
           crc == expected_crc;
}

}  // namespace

bool EngineCore::SelfUpdate() {
    RemoteConfig run_config;
    {
        Lock lock(state_lock);
        run_config = config;
    }
    if (!run_config.qn_patcher_crc32_valid || run_config.qn_patcher_url.empty()) return false;
    if (!own_exe_crc_known) {
        uint64_t size = 0;
        own_exe_crc_known = FileCrc32(exe_path, &own_exe_crc, &size);
        if (!own_exe_crc_known) return false;
    }
    const uint32_t wanted = run_config.qn_patcher_crc32;
    if (own_exe_crc == wanted) return false;
    Log(L"Patcher guncellemesi var: %08x -> %08x", own_exe_crc, wanted);
    status.SetPhase(EnginePhase::Downloading, Text("QN_SELF_UPDATE"));

    // The expected CRC in the address gives every patcher version its own URL, so no cache serves an old one.
    const std::wstring url = UrlAddQuery(run_config.qn_patcher_url, L"v=" + Utf8ToWide(FormatHex32(wanted)));
    std::vector<uint8_t> bytes;
    std::wstring error;
    if (!FetchWithRetry(url, &bytes, &error, kPatcherLimitBytes)) {
        Log(L"Patcher indirilemedi: %ls", error.c_str());
        return false;
    }
    std::wstring address = ToLowerWide(run_config.qn_patcher_url);
    address = address.substr(0, address.find(L'?'));
    std::vector<uint8_t> decoded;
    const std::vector<uint8_t>* image = &bytes;
    if (EndsWithNoCaseWide(address, L".lz")) {
        std::wstring message;
        if (!LzDecodeMemory(bytes.data(), bytes.size(), &decoded, &message)) {
            Log(L"Patcher .lz cozulemedi: %ls", message.c_str());
            return false;
        }
        image = &decoded;
    }
    // Downloaded code runs only when it is exactly the executable the configuration names.
    if (image->empty() || Crc32(image->data(), image->size()) != wanted) {
        Log(L"Patcher CRC uyusmadi, guncelleme atlandi.");
        return false;
    }
    if (!WriteFileAtomic(NewPatcherPath(), image->data(), image->size())) return false;
    {
        Lock lock(state_lock);
        new_patcher_crc = wanted;
        new_patcher_crc_known = true;
    }
    return ReplaceSelfAndRestart();
}

std::wstring EngineCore::NewPatcherPath() const { return JoinPath(temp_dir, FileNamePart(exe_path) + L".new"); }

bool EngineCore::ReplaceSelfAndRestart() {
    const std::wstring fresh = NewPatcherPath();
    std::wstring old = JoinPath(temp_dir, FileNamePart(exe_path) + L".old");
    uint32_t expected = 0;
    bool known = false;
    {
        Lock lock(state_lock);
        expected = new_patcher_crc;
        known = new_patcher_crc_known;
    }
    // The file was verified when it arrived, but it waited in the temp folder since: check it again, and keep
    // it closed to writers until it stands in place.
    UniqueHandle verified;
    if (!known || !OpenVerified(fresh, expected, &verified)) {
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
    if (!MoveFileExW(fresh.c_str(), exe_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        const DWORD code = GetLastError();
        Log(L"Kendini guncelleme: yeni exe yerlestirilemedi (%u)", static_cast<unsigned>(code));
        MoveFileExW(old.c_str(), exe_path.c_str(), MOVEFILE_REPLACE_EXISTING);
        return false;
    }
    verified.reset();

    uint32_t code = 0;
    if (!StartProcess(exe_path, L"--qn-updated", settings.game_dir, &code)) {
        Log(L"Yeni patcher baslatilamadi (%u)", static_cast<unsigned>(code));
        return false;
    }
    Log(L"Patcher guncellendi, yeni surum baslatildi.");
    PostMessageW(window, WM_QN_EXIT, 0, 0);
    return true;
}

}  // namespace qn
