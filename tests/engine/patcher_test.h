#pragma once
// The patcher's own update under test: a copy of a small test program stands in for the patcher, so that the
// restarted process is harmless and records how it was started.

#include <gtest/gtest.h>

#include <string>

#include "base/crc32.h"
#include "base/format.h"
#include "inuse/child_process.h"
#include "server_test.h"

namespace qn {

class SelfUpdateTest : public test::ServerTest {
public:
    void SetUp() override {
        ServerTest::SetUp();
        const std::string child = test::ReadTestFile(test::TestChildPath());
        ASSERT_FALSE(child.empty());
        // Bytes after the image change the CRC and nothing else: both run the same program.
        old_exe = child + "old version";
        new_exe = child + "new version, a little longer";
        new_crc = Crc32(new_exe.data(), new_exe.size());
        exe = JoinPath(h.game.path(), L"Quenlor.exe");
        ASSERT_TRUE(test::WriteTestFile(exe, old_exe));
        h.seams.exe_path = exe;  // every engine of the test replaces this copy
        started_record = records.File(L"started.txt");
        static int counter = 0;
        event_name = L"QnTestPatcherStarted_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        started.reset(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
        SetEnvironmentVariableW(L"QN_TEST_CHILD_OUT", started_record.c_str());
        SetEnvironmentVariableW(L"QN_TEST_CHILD_EVENT", event_name.c_str());
    }
    void NewEngine() { h.NewEngine(); }
    // A game source whose one file is current, so a run that skips the self-update finishes.
    void ServeCurrentGame(const std::string& patcher_attributes) {
        ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
        Serve(L"src\\crclist", "cbf43926 9 a.bin\n");
        ServeConfig({Url(L"src")}, patcher_attributes);
    }
    static std::string Attributes(const std::wstring& url, uint32_t crc) {
        return " qn_patcher_url='" + WideToUtf8(url) + "' qn_patcher_crc32='" + FormatHex32(crc) + "'";
    }
    // The new patcher was started as the self-update starts it, and replaced the old one. `run`: by a whole
    // run, which then ends with success; else by a direct call.
    void ExpectRestarted(bool run = true) {
        ASSERT_EQ(WaitForSingleObject(started.get(), 10000), WAIT_OBJECT_0) << "the new patcher did not start";
        const std::vector<std::string> record = SplitLines(test::ReadTestFile(started_record));
        ASSERT_GE(record.size(), 3u);
        EXPECT_EQ(record[1], "\"" + WideToUtf8(exe) + "\" --qn-updated");
        EXPECT_EQ(ToLowerWide(Utf8ToWide(record[2])), ToLowerWide(h.game.path()));
        // It has done its work; wait until it is gone, so its executable file is free again.
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(record[0]))));
        if (process) WaitForSingleObject(process.get(), 10000);
        EXPECT_TRUE(test::ReadTestFile(exe) == new_exe);
        h.Pump();
        EXPECT_EQ(h.Count(WM_QN_EXIT), 1);
        if (run) {
            EXPECT_EQ(h.DoneResult(), 1);
        }
    }
    void ExpectNotRestarted() {
        EXPECT_EQ(h.Count(WM_QN_EXIT), 0);
        EXPECT_TRUE(test::ReadTestFile(exe) == old_exe);
        EXPECT_FALSE(FileExists(started_record));
    }

    std::string old_exe, new_exe;
    uint32_t new_crc = 0;
    std::wstring exe;
    test::TempDir records;
    std::wstring started_record;
    std::wstring event_name;
    UniqueHandle started;
};

}  // namespace qn
