// run_program.h on CreateProcess: the argument vector becomes one command line quoted the way the C runtime
// of the started program splits it again.
#include "run_program.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "base/handles.h"
#include "base/text.h"

namespace qn::tool {
namespace {

// Returns true for anything that exists and is not a directory; whether it can be run is not
// checked.
bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithExe(const std::string& name) { return EndsWithNoCaseAscii(name, ".exe"); }

// One argument as CommandLineToArgvW and the C runtime read it back: quotes around it when it has blanks
// or quotes, a quote escaped by a backslash, and backslashes doubled only before a quote.
void AppendQuoted(const std::wstring& argument, std::wstring* line) {
    if (!line->empty()) line->push_back(L' ');
    // An argument with no space, tab, newline, vertical tab or quote goes in bare; an empty
    // argument still gets quoted and becomes a pair of quotes.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(argument);
        return;
    }
    line->push_back(L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one more to escape the quote: x\"y becomes
        // "x\\\"y". Backslashes elsewhere stay single.
        if (c == L'"') line->append(backslashes * 2 + 1, L'\\');
        else line->append(backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    // Without an .exe ending, NAME.exe is tried before NAME in each folder.
    const std::vector<std::string> names =
        EndsWithExe(name) ? std::vector<std::string>{name} : std::vector<std::string>{name + ".exe", name};
    // A name with a slash, backslash or drive colon is checked directly and is never searched for
    // on PATH.
    if (name.find_first_of("/\\:") != std::string::npos) {
        for (const std::string& candidate : names)
            if (IsFile(Utf8ToWide(candidate))) return candidate;
        return std::string();
    }
    // The first call returns the size needed, terminator included; the second returns the length
    // without the terminator, which the resize keeps. An unset PATH gives 0 and an empty search.
    const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(needed, L'\0');
    const DWORD length = needed ? GetEnvironmentVariableW(L"PATH", &folders[0], needed) : 0;
    folders.resize(length);
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) end = folders.size();
        std::wstring folder = folders.substr(start, end - start);
        start = end + 1;
        // PATH entries may be quoted, so the quotes are removed before use.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        for (const std::string& candidate : names) {
            const std::wstring path = folder + Utf8ToWide(candidate);
            if (IsFile(path)) return WideToUtf8(path);
        }
    }
    return std::string();
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
    ProgramResult result;
    if (arguments.empty()) {
        result.output = "no program";
        return result;
    }
    // The program is resolved here and passed as the application name, so CreateProcessW does no
    // search of its own; argv[0] in the command line is the resolved path, quoted.
    const std::string program = FindOnPath(arguments[0]);
    if (program.empty()) {
        result.output = "not found";
        return result;
    }
    std::wstring line;
    AppendQuoted(Utf8ToWide(program), &line);
    for (size_t i = 1; i < arguments.size(); ++i) AppendQuoted(Utf8ToWide(arguments[i]), &line);

    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr, write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
        result.output = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    UniqueHandle read_end(read_raw), write_end(write_raw);
    // The child receives only the write end; the read end is made non-inheritable so it stays with
    // this process.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueHandle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = write_end.get();
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    // Handle inheritance must be on for the child to receive the standard handles set in startup.
    if (!CreateProcessW(Utf8ToWide(program).c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        result.output = "cannot start it (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
    // Closing our write end leaves the child, and whatever it passes the handle on to, as the only
    // writers.
    write_end.reset();
    result.started = true;
    const auto drain = [&] {
        DWORD available = 0;
        // PeekNamedPipe reports how much can be read without blocking, so ReadFile never waits on
        // an empty pipe; the loop stops when the pipe is empty or on any failure.
        while (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(read_end.get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer), &got,
                          nullptr) ||
                got == 0)
                break;
            result.output.append(buffer, got);
            if (options.echo) std::fwrite(buffer, 1, got, stdout);
        }
        if (options.echo) std::fflush(stdout);
    };
    // The deadline has millisecond resolution: timeout_seconds 10 puts it 10000 ms after the
    // start.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(options.timeout_seconds) * 1000;
    for (;;) {
        const DWORD waited = WaitForSingleObject(process_handle.get(), 50);
        drain();
        // Any result other than WAIT_TIMEOUT ends the loop, whether the process ended or the wait
        // failed.
        if (waited != WAIT_TIMEOUT) break;
        if (options.timeout_seconds > 0 && GetTickCount64() > deadline) {
            TerminateProcess(process_handle.get(), 1);
            WaitForSingleObject(process_handle.get(), INFINITE);
            result.timed_out = true;
            break;
        }
    }
    drain();
    DWORD code = 0;
    // The full exit code is cast to int, so values above INT_MAX come out negative; a timeout
    // gives -1.
    result.exit_code = !result.timed_out && GetExitCodeProcess(process_handle.get(), &code) ? static_cast<int>(code) : -1;
    return result;
}

}  // namespace qn::tool
