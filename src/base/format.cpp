/*
 * Turns numbers into the texts the user sees. Sizes, speeds, durations and percents are first
 * printed as plain ASCII digits, then placed into the NumberStyle templates by FormatText, which
 * fills each placeholder with the next ready-made string. Each snprintf writes into a small narrow
 * buffer whose last byte is forced to NUL before widening. FormatSpeed builds on FormatSize, and
 * FormatOneDecimal swaps the decimal point for the style's separator.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>

namespace qn {
namespace {

// The formatters build ASCII text only, so a narrow buffer widened byte by byte is exact.
std::wstring WidenAscii(const char* text) {
    std::wstring out;
    for (; *text; ++text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return out;
}

bool InSet(wchar_t c, const wchar_t* set) {
    for (; *set != L'\0'; ++set)
        if (*set == c) return true;
    return false;
}

// Pads to two digits, so 5 becomes "05"; durations pass only values from 0 to 59 here.
std::wstring TwoDigits(uint64_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%02u", static_cast<unsigned>(value));
    buffer[sizeof(buffer) - 1] = '\0';
    return WidenAscii(buffer);
}

// Keeps only the low 32 bits, so 4294967301 prints as 5.
std::wstring Unsigned32(uint64_t value) { return FormatInt64(static_cast<uint32_t>(value)); }

}  // namespace

// Operators edit these templates freely, so a placeholder never reaches a real printf: every conversion
// takes the next argument as text, and a missing argument gives nothing.
std::wstring FormatText(const std::wstring& format, const std::vector<std::wstring>& args) {
    static const wchar_t kSkipped[] = L"-+ #0123456789.lhLqjzt";
    static const wchar_t kConversions[] = L"sSdiuxXcfgp";
    std::wstring out;
    out.reserve(format.size());
    size_t next_arg = 0;
    size_t i = 0;
    while (i < format.size()) {
        const wchar_t c = format[i];
        if (c != L'%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            out.push_back(L'%');
            i += 2;
            continue;
        }
        // Skips flags, width, precision and length letters; for example "%-8.2ls" reaches 's' and
        // consumes one argument.
        size_t j = i + 1;
        while (j < format.size() && InSet(format[j], kSkipped)) ++j;
        if (j < format.size() && InSet(format[j], kConversions)) {
            if (next_arg < args.size()) out += args[next_arg];
            ++next_arg;
            i = j + 1;
        } else {
            out.push_back(L'%');
            ++i;
        }
    }
    return out;
}

std::wstring FormatInt64(int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
    buffer[sizeof(buffer) - 1] = '\0';
    return WidenAscii(buffer);
}

std::wstring FormatOneDecimal(double value, const NumberStyle& style) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.1f", value);
    buffer[sizeof(buffer) - 1] = '\0';
    std::wstring out;
    for (const char* p = buffer; *p; ++p) {
        if (*p == '.')
            out += style.decimal_separator;
        else
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    return out;
}

std::wstring FormatSize(uint64_t bytes, const NumberStyle& style) {
    const uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    // Below 1024 the byte count is exact; above that there is one decimal of the unit, so 1536
    // gives 1536/1024 = 1.5, printed "1,5 KB" by default.
    if (bytes < kKiB) return FormatText(style.bytes, {FormatInt64(static_cast<int64_t>(bytes))});
    if (bytes < kMiB) return FormatText(style.kilobytes, {FormatOneDecimal(static_cast<double>(bytes) / kKiB, style)});
    if (bytes < kGiB) return FormatText(style.megabytes, {FormatOneDecimal(static_cast<double>(bytes) / kMiB, style)});
    return FormatText(style.gigabytes, {FormatOneDecimal(static_cast<double>(bytes) / kGiB, style)});
}

std::wstring FormatSpeed(double bytes_per_second, const NumberStyle& style) {
    // NaN fails the comparison too and counts as 0; huge rates saturate instead of overflowing the cast.
    uint64_t rate = 0;
    // 1.8e19 is just under 2^64 (about 1.845e19), so the cast stays in range.
    if (bytes_per_second > 0) rate = bytes_per_second >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes_per_second);
    return FormatText(style.speed, {FormatSize(rate, style)});
}

std::wstring FormatDuration(uint64_t seconds, const NumberStyle& style) {
    // The printed values are 32-bit, as they always were.
    if (seconds < 60) return FormatText(style.seconds, {Unsigned32(seconds)});
    if (seconds < 3600) return FormatText(style.minutes, {Unsigned32(seconds / 60), TwoDigits(seconds % 60)});
    // For 3725 seconds: 3725/3600 = 1 hour and (3725/60)%60 = 62%60 = 2, giving "1 sa 02 dk"; the
    // leftover seconds are dropped.
    return FormatText(style.hours, {Unsigned32(seconds / 3600), TwoDigits((seconds / 60) % 60)});
}

std::wstring FormatPercent(int64_t percent, const NumberStyle& style) {
    return FormatText(style.percent, {FormatInt64(percent)});
}

std::string FormatHex32(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%08x", static_cast<unsigned>(value));
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

int FormatNarrow(char* buffer, size_t size, const char* format, ...) {
    // Rejects an absent or empty buffer before vsnprintf; a return of size or more means the text
    // was cut short.
    if (buffer == nullptr || size == 0) return -1;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= size) return -1;
    return written;
}

}  // namespace qn
