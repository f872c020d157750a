#include "support/wine_host.h"

#include <cstdlib>

#include "base/text.h"
#include "support/temp_dir.h"

namespace qn::test {
namespace {

// Wine's own exports; absent on real Windows.
using UnixFileNameFunction = char*(__cdecl*)(const wchar_t*);
using DosFileNameFunction = wchar_t*(__cdecl*)(const char*);

constexpr DWORD kPollMs = 10;

}  // namespace

std::string UnixPath(const std::wstring& windows_path) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto convert = reinterpret_cast<UnixFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (convert == nullptr) return std::string();
    char* unix_path = convert(windows_path.c_str());
    if (unix_path == nullptr) return std::string();
    std::string result(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
}

std::wstring WindowsPath(const std::string& unix_path) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto convert = reinterpret_cast<DosFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (convert == nullptr) return std::wstring();
    wchar_t* dos_path = convert(unix_path.c_str());
    if (dos_path == nullptr) return std::wstring();
    std::wstring result(dos_path);
    HeapFree(GetProcessHeap(), 0, dos_path);
    return result;
}

bool StartLinuxProgram(const std::wstring& program, const std::wstring& arguments) {
    std::wstring command_line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

int RunLinuxShell(const std::string& script, std::string* output, DWORD timeout_ms) {
    TempDir dir;
    const std::string unix_dir = UnixPath(dir.path());
    if (unix_dir.empty()) return -1;
    // The status file appears by a rename only after the script has ended, so it is never read half-written.
    const std::string wrapper = "( " + script + "\n) >'" + unix_dir + "/output' 2>&1\necho $? >'" + unix_dir +
                                "/status.tmp'\nmv '" + unix_dir + "/status.tmp' '" + unix_dir + "/status'\n";
    if (!WriteTestFile(dir.File(L"run.sh"), wrapper)) return -1;
    if (!StartLinuxProgram(L"/bin/sh", L"\"" + Utf8ToWide(unix_dir) + L"/run.sh\"")) return -1;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!FileExists(dir.File(L"status"))) {
        if (GetTickCount64() >= deadline) return -1;
        Sleep(kPollMs);
    }
    if (output) *output = ReadTestFile(dir.File(L"output"));
    return std::atoi(ReadTestFile(dir.File(L"status")).c_str());
}

}  // namespace qn::test
