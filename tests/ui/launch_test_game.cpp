// A stand-in game for the launch tests. Writes its process id, command line and working directory (UTF-8, one
// per line) to the file named by QN_TEST_GAME_OUT, then sets the event named by QN_TEST_GAME_EVENT.

#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/text.h"

namespace {

std::wstring Environment(const wchar_t* name) {
    wchar_t value[2048] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

int wmain() {
    const std::wstring out_path = Environment(L"QN_TEST_GAME_OUT");
    const std::wstring event_name = Environment(L"QN_TEST_GAME_EVENT");
    if (out_path.empty() || event_name.empty()) return 3;
    wchar_t directory[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, directory);
    const std::string record = std::to_string(GetCurrentProcessId()) + "\n" + qn::WideToUtf8(GetCommandLineW()) + "\n" +
                               qn::WideToUtf8(directory) + "\n";
    {
        qn::UniqueHandle file(CreateFileW(out_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!file) return 4;
        DWORD written = 0;
        if (!WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) return 4;
    }
    qn::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str()));
    if (!event) return 5;
    SetEvent(event.get());
    return 0;
}
