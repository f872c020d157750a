// What the Windows loader makes of the programs quenlor-tool wrote (the tool ran natively in the steps before
// this test, win.skin_tool.*): every resource of the product and of the resource fixtures (PE32 and PE32+)
// reads back through the system's own resource functions, the package is the one the patcher finds, the
// checksum holds, and the skinned patcher starts with its new skin. Also the frame that `skin render` drew
// is the frame the patcher's renderer draws.
#include <windows.h>
#include <imagehlp.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"
#include "skin/gdiplus_draw.h"
#include "skin/package.h"
#include "skin/skin.h"
#include "skin_folder.h"
#include "support/desktop_win.h"
#include "support/temp_dir.h"
#include "ui/render.h"

namespace qn::test {
namespace {

std::wstring Out(const wchar_t* name) { return JoinPath(Utf8ToWide(QN_TOOL_OUT), name); }
std::wstring Fixture(const std::wstring& name) { return JoinPath(Utf8ToWide(QN_FIXTURE_DIR), name); }

std::vector<uint8_t> FileBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, &bytes, 1u << 30)) << WideToUtf8(path);
    return bytes;
}

std::wstring KeyPart(LPCWSTR id) {
    return IS_INTRESOURCE(id) ? std::to_wstring(reinterpret_cast<uintptr_t>(id)) : std::wstring(L"\"") + id + L"\"";
}

struct ResourceWalk {
    std::map<std::wstring, std::string>* found;
    LPCWSTR type;
};

// The enumeration callbacks are CALLBACK functions: the system calls them with the stdcall convention, which a
// lambda does not have in a 32-bit build.
BOOL CALLBACK OnResourceLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    const ResourceWalk* walk = reinterpret_cast<const ResourceWalk*>(context);
    HRSRC resource = FindResourceExW(module, type, name, language);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    const std::wstring key = KeyPart(walk->type) + L"/" + KeyPart(name) + L"/" + std::to_wstring(language);
    (*walk->found)[key] = data ? std::string(data, SizeofResource(module, resource)) : "?";
    return TRUE;
}

BOOL CALLBACK OnResourceName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    return EnumResourceLanguagesW(module, type, name, OnResourceLanguage, context);
}

BOOL CALLBACK OnResourceType(HMODULE module, LPWSTR type, LONG_PTR context) {
    reinterpret_cast<ResourceWalk*>(context)->type = type;
    return EnumResourceNamesW(module, type, OnResourceName, context);
}

// Every resource of the program as "type/name/language" -> bytes, enumerated and loaded by the system.
std::map<std::wstring, std::string> Resources(const std::wstring& program) {
    std::map<std::wstring, std::string> found;
    LibraryHandle module(LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_TRUE(module) << WideToUtf8(program) << " " << GetLastError();
    if (!module) return found;
    ResourceWalk walk = {&found, nullptr};
    EnumResourceTypesW(module.get(), OnResourceType, reinterpret_cast<LONG_PTR>(&walk));
    return found;
}

std::map<std::wstring, std::string> WithoutPackage(std::map<std::wstring, std::string> resources) {
    for (auto it = resources.begin(); it != resources.end();)
        it = it->first.rfind(L"10/900/", 0) == 0 ? resources.erase(it) : std::next(it);
    return resources;
}

std::string PackageOf(const std::map<std::wstring, std::string>& resources, size_t* languages) {
    std::string package;
    *languages = 0;
    for (const auto& resource : resources) {
        if (resource.first.rfind(L"10/900/", 0) != 0) continue;
        ++*languages;
        package = resource.second;
    }
    return package;
}

// The version block as the version functions read it.
std::string VersionBlock(const std::wstring& program) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    std::string block(size, '\0');
    if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, &block[0])) return std::string();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        fixed->dwSignature != 0xFEEF04BD)
        return std::string();
    return block;
}

struct Pair {
    std::wstring original;
    std::wstring embedded;
    std::wstring package;  // the file whose bytes the embedded package must be; empty: the original's package
};

std::vector<Pair> Pairs() {
    std::vector<Pair> pairs = {{Utf8ToWide(QN_QUENLOR_EXE), Out(L"quenlor_showcase.exe"), Out(L"showcase.qnsk")},
                               {Out(L"quenlor_showcase.exe"), Out(L"quenlor_sample.exe"), L""}};
    std::string arches = QN_FIXTURE_ARCHES;  // "i686,x86_64"
    for (char& c : arches)
        if (c == ',') c = ' ';
    for (const std::string& arch : SplitWhitespace(arches)) {
        const std::wstring name = L"resource_fixture_" + Utf8ToWide(arch) + L".exe";
        pairs.push_back({Fixture(name), Out(name.c_str()), Out(L"showcase.qnsk")});
    }
    if (std::string(QN_OTHER_QUENLOR_EXE) != "")
        pairs.push_back({Utf8ToWide(QN_OTHER_QUENLOR_EXE), Out(L"other_showcase.exe"), Out(L"showcase.qnsk")});
    return pairs;
}

TEST(SkinEmbedOnWindows, EveryOtherResourceReadsBackAndThePackageIsTheOneThePatcherFinds) {
    // The sample skin's package, as the build packed it into the product.
    size_t languages = 0;
    const std::string sample = PackageOf(Resources(Utf8ToWide(QN_QUENLOR_EXE)), &languages);
    ASSERT_FALSE(sample.empty());
    for (const Pair& pair : Pairs()) {
        SCOPED_TRACE(WideToUtf8(pair.embedded));
        const std::map<std::wstring, std::string> before = Resources(pair.original);
        const std::map<std::wstring, std::string> after = Resources(pair.embedded);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(WithoutPackage(after), WithoutPackage(before));
        // Icon group, icon, manifest and version are among what stayed.
        for (const wchar_t* kept : {L"14/1/", L"3/1/", L"24/1/", L"16/1/"}) {
            bool present = false;
            for (const auto& resource : after) present = present || resource.first.rfind(kept, 0) == 0;
            EXPECT_TRUE(present) << WideToUtf8(kept);
        }

        const std::vector<uint8_t> expected =
            pair.package.empty() ? std::vector<uint8_t>(sample.begin(), sample.end()) : FileBytes(pair.package);
        const std::string package = PackageOf(after, &languages);
        EXPECT_EQ(languages, 1u);
        EXPECT_TRUE(package == std::string(expected.begin(), expected.end()));
        // The patcher's own lookup finds it.
        LibraryHandle module(LoadLibraryExW(pair.embedded.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        SkinPackage loaded;
        std::wstring error;
        ASSERT_TRUE(loaded.LoadFromResource(module.get(), &error)) << WideToUtf8(error);
        SkinPackage parsed;
        ASSERT_TRUE(parsed.Parse(expected.data(), expected.size(), &error));
        ASSERT_EQ(loaded.entries.size(), parsed.entries.size());
        for (size_t i = 0; i < parsed.entries.size(); ++i) EXPECT_EQ(loaded.entries[i].name, parsed.entries[i].name);

        // The version functions, the shell's icon extraction and the image checksum agree.
        const std::string version = VersionBlock(pair.embedded);
        EXPECT_FALSE(version.empty());
        EXPECT_EQ(version, VersionBlock(pair.original));
        EXPECT_GE(ExtractIconExW(pair.embedded.c_str(), -1, nullptr, nullptr, 0), 1u);
        DWORD header_sum = 0, computed_sum = 0;
        ASSERT_EQ(MapFileAndCheckSumW(pair.embedded.c_str(), &header_sum, &computed_sum), CHECKSUM_SUCCESS);
        EXPECT_EQ(header_sum, computed_sum);
    }
}

// The product's version resource names the product.
TEST(SkinEmbedOnWindows, TheProductCarriesItsVersion) {
    const std::string block = VersionBlock(Out(L"quenlor_showcase.exe"));
    ASSERT_FALSE(block.empty());
    wchar_t* description = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041F04B0\\FileDescription",
                               reinterpret_cast<void**>(&description), &length));
    EXPECT_EQ(std::wstring(description), L"Quenlor");
}

// Starts `program` from a game folder of its own in preview mode and returns its window's title and size.
void StartAndLook(const TempDir& games, const std::wstring& program, const wchar_t* name, std::wstring* title,
                  SIZE* size) {
    const std::wstring folder = games.File(name);
    ASSERT_TRUE(CreateDirectories(folder));
    const std::wstring exe = JoinPath(folder, std::wstring(name) + L".exe");
    ASSERT_TRUE(CopyFileW(program.c_str(), exe.c_str(), FALSE));
    std::wstring command = L"\"" + exe + L"\" --preview";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                               &info));
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    HWND window = nullptr;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
        const std::vector<HWND> windows = ProcessWindows(info.dwProcessId, L"QuenlorWnd");
        if (!windows.empty() && IsWindowVisible(windows[0])) {
            window = windows[0];
            break;
        }
        Sleep(50);
    }
    if (!window) {
        TerminateProcess(process.get(), 77);
        FAIL() << "no window from " << WideToUtf8(exe);
    }
    *title = WindowText(window);
    RECT rect = {};
    GetWindowRect(window, &rect);
    *size = {rect.right - rect.left, rect.bottom - rect.top};
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 77);
        ADD_FAILURE() << "the patcher did not close";
    }
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
}

TEST(SkinEmbedOnWindows, TheSkinnedPatcherStartsWithItsNewSkin) {
    ASSERT_NE(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "this test needs DISPLAY";
    // Both skins carry a Turkish and an English locale and fall back to English: the preview title speaks
    // Turkish only under a Turkish Windows.
    const std::string preview =
        PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_TURKISH ? " - Önizleme" : " - Preview";
    TempDir games;
    std::wstring title;
    SIZE size = {};
    StartAndLook(games, Out(L"quenlor_showcase.exe"), L"Vitrin", &title, &size);
    EXPECT_EQ(WideToUtf8(title), "Quenlor Vitrin" + preview);
    EXPECT_EQ(size.cx, 1100);
    EXPECT_EQ(size.cy, 630);
    // Skinned a second time, with the sample skin.
    StartAndLook(games, Out(L"quenlor_sample.exe"), L"Rilvane", &title, &size);
    EXPECT_EQ(WideToUtf8(title), "Rilvane Online" + preview);
    EXPECT_EQ(size.cx, 1280);
    EXPECT_EQ(size.cy, 760);
}

TEST(SkinRenderOnWindows, TheToolsFrameIsThePatchersFrame) {
    ASSERT_TRUE(StartGdiPlus());
    {
        SkinImage drawn;
        std::wstring error;
        ASSERT_TRUE(DecodeImage(FileBytes(Out(L"showcase.png")), &drawn, &error)) << WideToUtf8(error);

        SkinPackage package;
        ASSERT_TRUE(ReadSkinFolder(Utf8ToWide(QN_SOURCE_DIR "/skins/showcase"), &package, &error));
        Skin skin;
        ASSERT_TRUE(skin.Load(package, &error));
        std::vector<ControlState> states(skin.controls.size());
        bool hovered = false;
        for (size_t i = 0; i < skin.controls.size(); ++i) {
            if (skin.controls[i].id == "START") states[i].hover = hovered = true;
        }
        ASSERT_TRUE(hovered);
        std::vector<uint32_t> frame(static_cast<size_t>(skin.background_width) * skin.background_height);
        {
            FontCache fonts;
            RenderSkinFrame(frame.data(), skin, states, false, fonts);
        }
        ASSERT_EQ(drawn.width, skin.background_width);
        ASSERT_EQ(drawn.height, skin.background_height);
        // The PNG holds colours without premultiplication: pixels that are not opaque may come back a step
        // off per channel; opaque ones and every alpha come back exactly.
        size_t differing = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const uint32_t a = drawn.pixels[i], b = frame[i];
            bool same = (a >> 24) == (b >> 24);
            for (int shift = 0; same && shift < 24; shift += 8) {
                const int step = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
                same = (b >> 24) == 0xFF ? step == 0 : step <= 1;
            }
            if (!same && differing++ < 5) ADD_FAILURE() << std::hex << "pixel " << i << ": " << a << " vs " << b;
        }
        EXPECT_EQ(differing, 0u);
    }
    StopGdiPlus();
}

}  // namespace
}  // namespace qn::test
