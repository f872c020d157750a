/*
 * Loads the skin package from the executable's resources and passes its bytes to Parse.
 */
#include "skin/package.h"

#include <windows.h>

namespace qn {

bool SkinPackage::LoadFromResource(void* module_instance, std::wstring* error) {
    const HMODULE module = static_cast<HMODULE>(module_instance);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kSkinResourceId), RT_RCDATA);
    if (resource == nullptr) {
        entries.clear();
        if (error != nullptr) *error = L"Gomulu skin yok.";
        return false;
    }
    // A resource lives as long as its module: nothing here needs releasing.
    const HGLOBAL loaded = LoadResource(module, resource);
    // A resource of size zero is treated as unreadable rather than handed to Parse.
    const DWORD size = SizeofResource(module, resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) {
        entries.clear();
        if (error != nullptr) *error = L"Gomulu skin okunamadi.";
        return false;
    }
    // Parse clears entries itself.
    return Parse(static_cast<const uint8_t*>(bytes), size, error);
}

}  // namespace qn
