/*
 * Turns a skin folder into an in-memory package, and writes a rendered premultiplied ARGB frame
 * out as a PNG through GDI+. ReadSkinFolder packs only the folder's direct files, sorted, under
 * lower-cased names. WritePng looks up GDI+'s PNG encoder, saves to a temporary file and renames
 * it over the target, so GDI+ must already be started when it is called.
 */
#include "skin_folder.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"
#include "skin/gdiplus_draw.h"

namespace qn {

namespace gp = Gdiplus::DllExports;

namespace {

// Larger than any sensible skin file; keeps a stray huge file from being read whole.
constexpr uint64_t kMaxSkinFileBytes = 64ull << 20;

// Uses GDI+'s two-call pattern: first the count and byte size, then a single buffer that holds the
// codec array along with the strings its entries point into.
bool FindPngEncoder(CLSID* clsid) {
    UINT count = 0;
    UINT bytes = 0;
    if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || count == 0 || bytes == 0) return false;
    std::vector<uint8_t> storage(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (gp::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == L"image/png") {
            *clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadSkinFolder(const std::wstring& folder, SkinPackage* package, std::wstring* error) {
    package->entries.clear();
    WIN32_FIND_DATAW found;
    // The "*" pattern lists every name in the folder; FindHandle closes the search when the
    // function returns.
    FindHandle find(FindFirstFileW(JoinPath(folder, L"*").c_str(), &found));
    if (!find) {
        *error = L"Klasor okunamadi: " + folder;
        return false;
    }
    std::vector<std::wstring> names;
    do {
        // Skips directories, including "." and "..", so subfolders never become entries.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        names.push_back(found.cFileName);
    } while (FindNextFileW(find.get(), &found));
    // Sorting the wide names compares UTF-16 code units, so the order is case-sensitive and does
    // not depend on the order the file system returns.
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        SkinPackageEntry entry;
        entry.name = ToLowerAscii(WideToUtf8(name));
        if (!ReadWholeFile(JoinPath(folder, name), &entry.data, kMaxSkinFileBytes)) {
            *error = L"Dosya okunamadi: " + JoinPath(folder, name);
            return false;
        }
        package->entries.push_back(std::move(entry));
    }
    return true;
}

bool WritePng(const std::wstring& path, const uint32_t* pixels, int width, int height, std::wstring* error) {
    CLSID png = {};
    if (!FindPngEncoder(&png)) {
        *error = L"PNG kodlayicisi yok.";
        return false;
    }
    // GDI+ only reads the buffer, but its interface takes a writable pointer.
    std::vector<uint32_t> copy(pixels, pixels + static_cast<size_t>(width) * height);
    GdipBitmap bitmap;
    if (gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                      reinterpret_cast<BYTE*>(copy.data()), bitmap.put()) != Gdiplus::Ok) {
        bitmap.release();
        *error = L"Gorsel olusturulamadi.";
        return false;
    }
    // Through a temporary file and a rename, like every file this project writes.
    const std::wstring temporary = path + L".qntmp";
    // MOVEFILE_REPLACE_EXISTING lets the rename replace an existing PNG. If either the save or the
    // rename fails, the temporary file is deleted.
    if (gp::GdipSaveImageToFile(bitmap.get(), temporary.c_str(), &png, nullptr) != Gdiplus::Ok ||
        !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        *error = L"PNG yazilamadi: " + path;
        return false;
    }
    return true;
}

}  // namespace qn
