#include "webview/webview.h"

#include <urlmon.h>

#include "base/handles.h"
#include "base/text.h"

namespace qn {
namespace {

constexpr wchar_t kEngineKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer";
constexpr wchar_t kEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
constexpr DWORD kVersionValueMaxBytes = 128;

// The number at the start of a string value ("11.0.9600.19036" gives 11); 0 when the value is missing, is not
// a string, is longer than 128 bytes or does not start with a digit.
unsigned ReadLeadingVersion(HKEY key, const wchar_t* name) {
    wchar_t text[kVersionValueMaxBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD size = kVersionValueMaxBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
        return 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    unsigned number = 0;
    for (const wchar_t* c = text; *c >= L'0' && *c <= L'9' && number < 100000; ++c) number = number * 10 + (*c - L'0');
    return number;
}

DWORD EmulationValue(unsigned engine_version) {
    if (engine_version >= 11) return 11001;
    if (engine_version == 10) return 10001;
    if (engine_version == 9) return 9999;
    if (engine_version == 8) return 8888;
    return 0;
}

}  // namespace

void ApplyBrowserEmulation() {
    unsigned engine_version = 0;
    {
        RegKey engine;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_READ, engine.put()) == ERROR_SUCCESS) {
            // "svcVersion" holds the real version from IE 10 on; "Version" says 9.11... there.
            engine_version = ReadLeadingVersion(engine.get(), L"svcVersion");
            if (engine_version == 0) engine_version = ReadLeadingVersion(engine.get(), L"Version");
        }
    }
    const DWORD wanted = EmulationValue(engine_version);
    const std::wstring value_name = FileNamePart(ExePath());
    if (wanted != 0 && !value_name.empty()) {
        RegKey emulation;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, emulation.put(),
                            nullptr) == ERROR_SUCCESS) {
            DWORD current = 0;
            DWORD type = 0;
            DWORD size = sizeof(current);
            const bool same = RegQueryValueExW(emulation.get(), value_name.c_str(), nullptr, &type,
                                               reinterpret_cast<BYTE*>(&current), &size) == ERROR_SUCCESS &&
                              type == REG_DWORD && size == sizeof(current) && current == wanted;
            // Written only when it changes, so an unchanged engine leaves the registry alone at every start.
            if (!same)
                RegSetValueExW(emulation.get(), value_name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&wanted), sizeof(wanted));
        }
    }
    CoInternetSetFeatureEnabled(FEATURE_DISABLE_NAVIGATION_SOUNDS, SET_FEATURE_ON_PROCESS, TRUE);
}

}  // namespace qn
