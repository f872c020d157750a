#pragma once
// The one style for numbers the user sees: 1024-based sizes with one decimal ("1,5 KB"), speeds per second
// ("/sn"), durations ("sn", "dk", "sa"), percentages ("%42") and system error texts followed by their code.
// The words, the decimal separator and the order of number and unit come from a NumberStyle; its defaults
// are the Turkish ones, which the functions without a style use.

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// Templates in which each placeholder (%s) takes the next number as text, in order; %% is one %.
struct NumberStyle {
    std::wstring decimal_separator = L",";
    std::wstring bytes = L"%s B";
    std::wstring kilobytes = L"%s KB";
    std::wstring megabytes = L"%s MB";
    std::wstring gigabytes = L"%s GB";
    std::wstring speed = L"%s/sn";                // the size text of the rate
    std::wstring seconds = L"%s sn";              // seconds
    std::wstring minutes = L"%s dk %s sn";        // minutes, then two-digit seconds
    std::wstring hours = L"%s sa %s dk";          // hours, then two-digit minutes
    std::wstring percent = L"%%%s";               // the whole percent
    std::wstring error_code = L"Hata kodu %s";    // a system error without a text of its own
};

// Replaces each printf-style placeholder by the next argument (missing ones by nothing, surplus ones
// ignored, %% by %). Never reads beyond `args`, whatever the template says.
std::wstring FormatText(const std::wstring& format, const std::vector<std::wstring>& args);

std::wstring FormatInt64(int64_t value);
// "%.1f" with the decimal point turned into the style's separator (a comma by default).
std::wstring FormatOneDecimal(double value, const NumberStyle& style = NumberStyle());
std::wstring FormatSize(uint64_t bytes, const NumberStyle& style = NumberStyle());
// A negative rate counts as 0.
std::wstring FormatSpeed(double bytes_per_second, const NumberStyle& style = NumberStyle());
std::wstring FormatDuration(uint64_t seconds, const NumberStyle& style = NumberStyle());
// The whole percent as the style writes it ("%42" by default).
std::wstring FormatPercent(int64_t percent, const NumberStyle& style = NumberStyle());
// The system's text for `code` (in the user's interface language) followed by " (code)", or the style's
// error_code text ("Hata kodu " and the code) when the system has none.
std::wstring Win32ErrorText(uint32_t code, const NumberStyle& style = NumberStyle());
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
