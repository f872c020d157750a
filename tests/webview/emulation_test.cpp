// The browser emulation value, with the engine version set in the registry as an installed engine would.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "webview/webview.h"

namespace qn {
namespace {

// The engine's version fields are read from this key under HKEY_LOCAL_MACHINE, so the tests write
// them there and the fixture puts the old values back afterwards.
constexpr wchar_t kEngineKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer";
// A per-user key whose values are named after an executable's file name; the tests read and write
// the value named after this test executable.
constexpr wchar_t kEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// One registry value as it was, put back when the test ends.
class SavedValue {
public:
    // Takes a snapshot at construction. If the key or the value is missing, data stays empty and
    // the destructor deletes the value instead of restoring it. The first query learns only the
    // type and size, and the second fills a buffer of that size.
    SavedValue(HKEY root, const wchar_t* key_path, std::wstring name) : root(root), key_path(key_path), name(name) {
        RegKey key;
        if (RegOpenKeyExW(root, key_path, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return;
        data.emplace(size);
        RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data->data(), &size);
    }
    // Creates the key again if a test removed it, then writes back the saved bytes with their
    // original type, or deletes the value when none existed. If the key can be neither opened nor
    // created, nothing is restored.
    ~SavedValue() {
        RegKey key;
        if (RegCreateKeyExW(root, key_path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
            return;
        if (data)
            RegSetValueExW(key.get(), name.c_str(), 0, type, data->data(), static_cast<DWORD>(data->size()));
        else
            RegDeleteValueW(key.get(), name.c_str());
    }

private:
    HKEY root;
    // Only the pointer is kept, so the string must outlive the object; the fixture passes the
    // namespace-scope constants above.
    const wchar_t* key_path;
    std::wstring name;
    DWORD type = 0;
    // Empty means the value did not exist at construction, while an empty vector would mean it
    // existed with zero bytes.
    std::optional<std::vector<BYTE>> data;
};

// A null text deletes the value, so the engine reports no such field. The byte count includes the
// terminating null: "7.0" is 3 characters plus 1, times 2 bytes, which gives 8 bytes.
void SetEngineValue(const wchar_t* name, const wchar_t* text) {
    RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             key.put(), nullptr));
    if (text)
        RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key.get(), name);
}

// Stores a REG_DWORD under a name that normally holds a string, to check that a number is not
// taken as a version.
void SetEngineDword(const wchar_t* name, DWORD value) {
    RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             key.put(), nullptr));
    RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The emulation value of this executable: its data when it is a DWORD, -1 when absent, -2 for another type.
int64_t EmulationValue() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return -1;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // The buffer holds exactly one DWORD, so a REG_SZ "11001" (12 bytes) does not fit and the
    // query fails with ERROR_MORE_DATA, which the check below turns into -2.
    const LONG status = RegQueryValueExW(key.get(), FileNamePart(ExePath()).c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &size);
    // A key that is present but lacks the value counts as absent, the same as a missing key.
    if (status == ERROR_FILE_NOT_FOUND) return -1;
    if (status != ERROR_SUCCESS || type != REG_DWORD) return -2;
    return value;
}

// When text_or_null is set, the value is written as REG_SZ and number is ignored; otherwise number
// is written as a REG_DWORD. This plants wrong values for the repair checks.
void SetEmulationValue(const wchar_t* text_or_null, DWORD number) {
    RegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                             key.put(), nullptr));
    const std::wstring name = FileNamePart(ExePath());
    if (text_or_null)
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text_or_null),
                       static_cast<DWORD>((wcslen(text_or_null) + 1) * sizeof(wchar_t)));
    else
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

void DeleteEmulationValue() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), FileNamePart(ExePath()).c_str());
}

// Returns a zero FILETIME if the key cannot be opened. Writing any value updates the key's last
// write time, so equal times before and after a call show that nothing was written.
FILETIME EmulationKeyWriteTime() {
    FILETIME time = {};
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS)
        RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &time);
    return time;
}

// These members are built before each test, in declaration order, and destroyed after it, so the
// three values the tests touch are saved first and put back however the test ends.
class EmulationTest : public ::testing::Test {
protected:
    SavedValue svc_version{HKEY_LOCAL_MACHINE, kEngineKey, L"svcVersion"};
    SavedValue version{HKEY_LOCAL_MACHINE, kEngineKey, L"Version"};
    SavedValue emulation{HKEY_CURRENT_USER, kEmulationKey, FileNamePart(ExePath())};
};

TEST_F(EmulationTest, ValueFollowsTheInstalledEngineVersion) {
    struct Case {
        const char* name;
        const wchar_t* svc_version;  // null: absent
        const wchar_t* version;
        int64_t expected;  // -1: nothing written
    };
    const Case cases[] = {
        {"11 in svcVersion", L"11.0.9600.19036", L"9.11.9600.19036", 11001},
        {"newer than 11", L"12.0.1", L"9.11.1", 11001},
        {"10 in svcVersion", L"10.0.9200.16384", L"9.10.9200.16384", 10001},
        {"9 in Version only", nullptr, L"9.0.8112.16421", 9999},
        {"8 in Version only", nullptr, L"8.0.7601.17514", 8888},
        {"svcVersion 0 falls back to Version", L"0", L"8.0.7601", 8888},
        {"svcVersion without a number falls back", L"abc", L"9.0", 9999},
        {"7 writes nothing", nullptr, L"7.0.6000.16386", -1},
        {"no engine writes nothing", nullptr, nullptr, -1},
        {"no number writes nothing", L"x", L"y", -1},
    };
    // Each case starts with the value deleted, so an expected -1 proves that this case wrote
    // nothing and did not just inherit an earlier case's result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteEmulationValue();
        SetEngineValue(L"svcVersion", c.svc_version);
        SetEngineValue(L"Version", c.version);
        ApplyBrowserEmulation();
        EXPECT_EQ(c.expected, EmulationValue());
    }

    // svcVersion stored as a number is not a version string: Version decides.
    DeleteEmulationValue();
    // If svcVersion were read as the number 11, the result would be 11001; the expected 9999 is
    // what Version "9.0.8112.16421" gives alone.
    SetEngineDword(L"svcVersion", 11);
    SetEngineValue(L"Version", L"9.0.8112.16421");
    ApplyBrowserEmulation();
    EXPECT_EQ(9999, EmulationValue());
}

TEST_F(EmulationTest, WrittenOnceAndRepairedWhenDifferent) {
    SetEngineValue(L"svcVersion", L"11.0.9600.19036");
    DeleteEmulationValue();
    ApplyBrowserEmulation();
    ASSERT_EQ(11001, EmulationValue());
    // Records the write time right after the first write; the later times are compared with it.
    const FILETIME first = EmulationKeyWriteTime();

    ApplyBrowserEmulation();
    const FILETIME second = EmulationKeyWriteTime();
    EXPECT_EQ(0, CompareFileTime(&first, &second)) << "an unchanged value was written again";

    // A different number, or the right number with the wrong type, is replaced; the key's write time shows it.
    SetEmulationValue(nullptr, 7000);
    // Over a planted DWORD 7000, the apply must write 11001.
    ApplyBrowserEmulation();
    EXPECT_EQ(11001, EmulationValue());
    // The right digits stored as REG_SZ read back as -2 from EmulationValue, so getting 11001 back
    // proves that the type was replaced as well.
    SetEmulationValue(L"11001", 0);
    ApplyBrowserEmulation();
    EXPECT_EQ(11001, EmulationValue());
    const FILETIME repaired = EmulationKeyWriteTime();
    // A nonzero comparison shows the key was written again after the first write, unlike the
    // unchanged time checked above.
    EXPECT_NE(0, CompareFileTime(&first, &repaired));

    // An engine too old to emulate leaves an existing value alone.
    SetEngineValue(L"svcVersion", nullptr);
    SetEngineValue(L"Version", L"7.0");
    SetEmulationValue(nullptr, 1234);
    ApplyBrowserEmulation();
    // With no svcVersion and Version "7.0", no value is computed, so the planted 1234 must remain.
    EXPECT_EQ(1234, EmulationValue());
}

}  // namespace
}  // namespace qn
