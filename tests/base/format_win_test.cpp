/*
 * Checks that a known Windows error gets its system text ending in its code in parentheses, with
 * no trailing line break.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/format.h"

namespace qn {
namespace {

TEST(FormatWin, KnownSystemErrorHasTextAndCode) {
    const std::wstring text = Win32ErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_GT(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), L" (2)");
    EXPECT_NE(text.back(), L'\n');
    EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
}

}  // namespace
}  // namespace qn
