/*
 * Checks the formatters: sizes and speeds with 1024-based units and a comma decimal, durations in
 * sn, dk and sa, signed integers, lowercase hex, the bounded FormatNarrow, and the fallback text
 * for an unknown system error.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qn {
namespace {

TEST(Format, SizesSpeedsAndDurations) {
    struct SizeCase {
        uint64_t bytes;
        const wchar_t* text;
    };
    // 1048575 bytes is 1023.999 KB, which shows as 1024,0 KB because it stays below the 1048576
    // needed for MB.
    const SizeCase sizes[] = {
        {0, L"0 B"},           {1023, L"1023 B"},         {1024, L"1,0 KB"},    {1536, L"1,5 KB"},
        {1048575, L"1024,0 KB"}, {1048576, L"1,0 MB"},    {5368709120ull, L"5,0 GB"},
        {1073741823, L"1024,0 MB"},
    };
    for (const SizeCase& c : sizes) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;

    // Negative speeds show as zero, and 1536.9 B/s is 1.5009 KB/s, shown with one decimal.
    EXPECT_EQ(FormatSpeed(-3), L"0 B/sn");
    EXPECT_EQ(FormatSpeed(100), L"100 B/sn");
    EXPECT_EQ(FormatSpeed(1536.9), L"1,5 KB/sn");

    struct DurationCase {
        uint64_t seconds;
        const wchar_t* text;
    };
    // 90061 s is 25 h 1 min 1 s, so hours do not roll into days and seconds are dropped once hours
    // are shown.
    const DurationCase durations[] = {
        {0, L"0 sn"},           {59, L"59 sn"},           {60, L"1 dk 00 sn"},
        {3599, L"59 dk 59 sn"}, {3600, L"1 sa 00 dk"},    {90061, L"25 sa 01 dk"},
    };
    for (const DurationCase& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(Format, NumbersAndHex) {
    EXPECT_EQ(FormatInt64(-42), L"-42");
    EXPECT_EQ(FormatInt64(4294967295ll), L"4294967295");
    EXPECT_EQ(FormatOneDecimal(1.5), L"1,5");
    EXPECT_EQ(FormatOneDecimal(0.04), L"0,0");
    EXPECT_EQ(FormatHex32(0x0000BEEF), "0000beef");
    EXPECT_EQ(FormatHex32(0xCBF43926), "cbf43926");
}

TEST(Format, NarrowIsBounded) {
    char buffer[8];
    EXPECT_EQ(FormatNarrow(buffer, sizeof(buffer), "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12-ab");
    // Filling with 'x' and terminating only the last byte shows that the overflowing call left no
    // NUL in the first seven bytes.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(FormatNarrow(buffer, sizeof(buffer), "%s", "0123456789"), -1);
    buffer[sizeof(buffer) - 1] = '\0';
    EXPECT_EQ(std::strlen(buffer), 7u);
    // Seven characters plus the terminator fill the 8-byte buffer exactly and still succeed.
    EXPECT_EQ(FormatNarrow(buffer, sizeof(buffer), "%s", "1234567"), 7);
}

TEST(Format, UnknownSystemErrorShowsTheCode) {
    EXPECT_EQ(Win32ErrorText(0xFFFFFFFFu), L"Hata kodu 4294967295");
}

}  // namespace
}  // namespace qn
