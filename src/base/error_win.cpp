/*
 * Turns a Windows error code into the system's message followed by the code in parentheses, or
 * into the style's error_code template when no text comes back.
 */
#include "base/format.h"

#include <windows.h>

#include "base/text.h"

namespace qn {

std::wstring Win32ErrorText(uint32_t code, const NumberStyle& style) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (length > 0 && text != nullptr) message = TrimWide(std::wstring(text, length));
    // The system allocated this buffer, so it is freed even when the returned text was empty or
    // unusable.
    if (text != nullptr) LocalFree(text);
    if (message.empty()) return FormatText(style.error_code, {FormatInt64(code)});
    return message + L" (" + FormatInt64(code) + L")";
}

}  // namespace qn
