/*
 * Checks that LoadFromResource reads the package embedded in the test executable, which holds
 * skin.xml containing <skin/> and an empty readme.txt, and that a loaded package replaces what was
 * there.
 */
#include "skin/package.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace qn {
namespace {

TEST(SkinResource, LoadsThePackageOfTheExecutable) {
    SkinPackage package;
    package.entries.push_back({"stale", {1}});
    std::wstring error = L"unchanged";
    ASSERT_TRUE(package.LoadFromResource(GetModuleHandleW(nullptr), &error)) << error;
    // A successful load leaves the error string untouched.
    EXPECT_EQ(error, L"unchanged");
    // The stale entry is replaced, not kept alongside the two loaded ones.
    ASSERT_EQ(package.entries.size(), 2u);
    EXPECT_EQ(package.entries[0].name, "skin.xml");
    const std::vector<uint8_t>* skin = package.Find("Skin.XML");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(std::string(skin->begin(), skin->end()), "<skin/>");
    ASSERT_NE(package.Find("readme.txt"), nullptr);
    EXPECT_TRUE(package.Find("readme.txt")->empty());

    // A null module means the executable itself, as the resource functions define it.
    SkinPackage again;
    EXPECT_TRUE(again.LoadFromResource(nullptr, &error)) << error;
    EXPECT_EQ(again.entries.size(), 2u);
}

}  // namespace
}  // namespace qn
