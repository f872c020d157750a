#include "skin/locale.h"

#include <windows.h>

#include "base/text.h"

namespace qn {

std::string UserInterfaceLanguageTag() {
    // LCIDToLocaleName gives the whole tag ("en-US"); the two ISO names are the fallback where it is missing.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    using LcidToName = int(WINAPI*)(LCID, LPWSTR, int, DWORD);
    auto lcid_to_name = reinterpret_cast<LcidToName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LCIDToLocaleName")));
    if (lcid_to_name && lcid_to_name(lcid, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) return WideToUtf8(name);
    wchar_t language[16] = {}, country[16] = {};
    if (GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, language, 16) <= 0) return std::string();
    std::wstring tag = language;
    if (GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 16) > 0) tag += std::wstring(L"-") + country;
    return WideToUtf8(tag);
}

}  // namespace qn
