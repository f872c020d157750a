#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/handles.h"
#include "inuse/inuse.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

UniqueHandle OpenWithSharing(const std::wstring& path, DWORD access, DWORD share) {
    return UniqueHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(LockDetection, FileLockedOnlyWhileAnotherHandleDeniesSharing) {
    test::TempDir dir;
    const std::wstring held = dir.File(L"held.bin");
    const std::wstring free_file = dir.File(L"free.bin");
    const std::wstring read_only = dir.File(L"read_only.bin");
    ASSERT_TRUE(test::WriteTestFile(held, "x"));
    ASSERT_TRUE(test::WriteTestFile(read_only, "r"));
    ASSERT_TRUE(SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(test::WriteTestFile(free_file, "y"));

    UniqueHandle holder = OpenWithSharing(held, GENERIC_READ, 0);
    ASSERT_TRUE(holder);

    EXPECT_TRUE(IsFileLocked(held));
    EXPECT_FALSE(IsFileLocked(free_file));
    EXPECT_FALSE(IsFileLocked(dir.File(L"missing.bin")));
    EXPECT_FALSE(IsFileLocked(read_only));  // no permission is not a lock
    EXPECT_TRUE(AnyFileLocked({free_file, dir.File(L"missing.bin"), held}));
    EXPECT_FALSE(AnyFileLocked({free_file, read_only}));
    EXPECT_FALSE(AnyFileLocked({}));

    holder.reset();
    EXPECT_FALSE(IsFileLocked(held));
    // The probe leaves the file as it was.
    EXPECT_EQ(test::ReadTestFile(held), "x");
    SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(LockDetection, NeverListsItself) {
    EXPECT_TRUE(FindLockingPrograms({}).empty());
    // Our own handle holds the file. Where the system names this process as a holder, the result must still
    // leave it out; where it names nobody (Wine), there is nothing to see here, and the rule itself is
    // covered on records (LockRules.MergeAndOrder).
    test::TempDir dir;
    const std::wstring held = dir.File(L"held.bin");
    ASSERT_TRUE(test::WriteTestFile(held, "x"));
    UniqueHandle holder = OpenWithSharing(held, GENERIC_READ, 0);
    ASSERT_TRUE(holder);
    std::map<uint32_t, RestartManagerProcess> restart_manager;
    QueryRestartManager({held}, &restart_manager);
    std::vector<uint32_t> file_system;
    QueryFileProcessIds(held, &file_system);
    const uint32_t self = GetCurrentProcessId();
    const bool system_names_us = restart_manager.count(self) != 0 ||
                                 std::find(file_system.begin(), file_system.end(), self) != file_system.end();
    if (!system_names_us) GTEST_SKIP() << "the system names no holder of the file here";
    for (const LockingProgram& program : FindLockingPrograms({held})) EXPECT_NE(program.pid, self);
}

TEST(LockDetection, DescribesARealProcess) {
    LockingProgram self;
    self.pid = GetCurrentProcessId();
    DescribeProcess(&self, L"ignored", 0, 0);
    EXPECT_FALSE(self.image_path.empty());
    EXPECT_EQ(self.name, self.image_path.substr(self.image_path.find_last_of(L"\\/") + 1));
    EXPECT_NE(self.start_time, 0u);
    EXPECT_TRUE(self.closable);

    // A process that cannot be opened keeps the given name and time, or "PID <id>".
    LockingProgram gone;
    gone.pid = 0x7FFFFFF0;
    DescribeProcess(&gone, L"Editor", 1, 42);
    EXPECT_EQ(gone.name, L"Editor");
    EXPECT_EQ(gone.start_time, 42u);
    EXPECT_TRUE(gone.image_path.empty());
    LockingProgram nameless;
    nameless.pid = 0x7FFFFFF0;
    DescribeProcess(&nameless, L"", 0, 0);
    EXPECT_EQ(nameless.name, L"PID 2147483632");

    LockingProgram service;
    service.pid = 0x7FFFFFF0;
    DescribeProcess(&service, L"Spooler", kRmAppTypeService, 0);
    EXPECT_FALSE(service.closable);
}

}  // namespace
}  // namespace qn
