// skincheck: loads a skin package file with the patcher's own loader, so the build refuses a package that
// the patcher would refuse at start. Prints the loader's message (or its warnings) and exits 1 on failure.
//     skincheck PACKAGE_FILE

#include <windows.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/text.h"
#include "skin/gdiplus_draw.h"
#include "skin/package.h"
#include "skin/skin.h"

namespace {

constexpr uint64_t kMaxPackageBytes = 256ull << 20;

void Print(const std::wstring& line) {
    const std::string bytes = qn::WideToUtf8(line + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int Check(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    if (!qn::ReadWholeFile(path, &bytes, kMaxPackageBytes)) {
        Print(L"skincheck: cannot read " + path);
        return 1;
    }
    qn::SkinPackage package;
    std::wstring error;
    if (!package.Parse(bytes.data(), bytes.size(), &error)) {
        Print(L"skincheck: " + path + L": " + error);
        return 1;
    }
    qn::Skin skin;
    if (!skin.Load(package, &error)) {
        Print(L"skincheck: " + path + L": " + error);
        return 1;
    }
    for (const std::wstring& warning : skin.warnings) Print(L"skincheck: warning: " + warning);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        Print(L"usage: skincheck PACKAGE_FILE");
        return 2;
    }
    qn::StartGdiPlus();
    const int result = Check(argv[1]);
    qn::StopGdiPlus();
    return result;
}
