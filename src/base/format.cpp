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

}  // namespace

std::wstring FormatInt64(int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
    buffer[sizeof(buffer) - 1] = '\0';
    return WidenAscii(buffer);
}

std::wstring FormatOneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.1f", value);
    buffer[sizeof(buffer) - 1] = '\0';
    for (char* p = buffer; *p; ++p)
        if (*p == '.') *p = ',';
    return WidenAscii(buffer);
}

std::wstring FormatSize(uint64_t bytes) {
    const uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes < kKiB) return FormatInt64(static_cast<int64_t>(bytes)) + L" B";
    if (bytes < kMiB) return FormatOneDecimal(static_cast<double>(bytes) / kKiB) + L" KB";
    if (bytes < kGiB) return FormatOneDecimal(static_cast<double>(bytes) / kMiB) + L" MB";
    return FormatOneDecimal(static_cast<double>(bytes) / kGiB) + L" GB";
}

std::wstring FormatSpeed(double bytes_per_second) {
    // NaN fails the comparison too and counts as 0; huge rates saturate instead of overflowing the cast.
    uint64_t rate = 0;
    if (bytes_per_second > 0) rate = bytes_per_second >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes_per_second);
    return FormatSize(rate) + L"/sn";
}

std::wstring FormatDuration(uint64_t seconds) {
    char buffer[64];
    if (seconds < 60) {
        std::snprintf(buffer, sizeof(buffer), "%u sn", static_cast<unsigned>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(buffer, sizeof(buffer), "%u dk %02u sn", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(buffer, sizeof(buffer), "%u sa %02u dk", static_cast<unsigned>(seconds / 3600),
                      static_cast<unsigned>((seconds / 60) % 60));
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return WidenAscii(buffer);
}

std::string FormatHex32(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%08x", static_cast<unsigned>(value));
    buffer[sizeof(buffer) - 1] = '\0';
    return buffer;
}

int FormatNarrow(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) return -1;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= size) return -1;
    return written;
}

}  // namespace qn
