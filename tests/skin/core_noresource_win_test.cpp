/*
 * Checks that LoadFromResource fails with a distinct error text when the executable has no package
 * resource and when the loaded DLL's package resource cannot be read.
 */
#include "skin/package.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/text.h"

namespace qn {
namespace {

TEST(SkinResource, ExecutableWithoutPackage) {
    SkinPackage package;
    std::wstring error;
    EXPECT_FALSE(package.LoadFromResource(GetModuleHandleW(nullptr), &error));
    EXPECT_EQ(error, L"Gomulu skin yok.");
    // A failed load leaves no entries behind.
    EXPECT_TRUE(package.entries.empty());
}

TEST(SkinResource, EmptyPackageResource) {
    LibraryHandle library(LoadLibraryW(JoinPath(ExeDir(), L"skin_empty_resource.dll").c_str()));
    ASSERT_TRUE(library.get() != nullptr) << GetLastError();
    SkinPackage package;
    std::wstring error;
    EXPECT_FALSE(package.LoadFromResource(library.get(), &error));
    EXPECT_EQ(error, L"Gomulu skin okunamadi.");
}

}  // namespace
}  // namespace qn
