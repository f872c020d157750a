#pragma once
// The one style for numbers the user sees: 1024-based sizes with a decimal comma ("1,5 KB"), speeds per
// second ("/sn"), durations ("sn", "dk", "sa") and system error texts followed by their code.

#include <cstdint>
#include <string>

namespace qn {

std::wstring FormatInt64(int64_t value);
// "%.1f" with the decimal point turned into a comma.
std::wstring FormatOneDecimal(double value);
std::wstring FormatSize(uint64_t bytes);
// A negative rate counts as 0.
std::wstring FormatSpeed(double bytes_per_second);
std::wstring FormatDuration(uint64_t seconds);
// The system's text for `code` followed by " (code)", or "Hata kodu " and the code when it has none.
std::wstring Win32ErrorText(uint32_t code);
// Exactly eight lower-case hexadecimal digits.
std::string FormatHex32(uint32_t value);
// Bounded printf into `buffer`; returns the characters written, or -1 when the text did not fit or the
// format failed. On -1 the buffer may be unterminated: callers write a NUL into its last byte.
int FormatNarrow(char* buffer, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace qn
