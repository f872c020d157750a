/*
 * Tests the lock rules on made-up records, with no real processes involved. It covers which
 * process names are protected, when a process may be closed, and how CollectLockingPrograms merges
 * the Restart Manager map with the file-system id list. That merge test uses FakeSystem, a
 * describer driven by a table that counts its calls. The last group checks that FindCurrentHolder
 * confirms a holder found earlier against the holders found again just before closing.
 */
#include <gtest/gtest.h>

#include "inuse/inuse.h"

namespace qn {
namespace {

TEST(LockRules, ProtectedNamesIgnoreCase) {
    const wchar_t* const names[] = {
        L"System",        L"smss.exe",        L"CSRSS.EXE",       L"wininit.exe",       L"winlogon.exe",
        L"services.exe",  L"lsass.exe",       L"svchost.exe",     L"dwm.exe",           L"Explorer.EXE",
        L"fontdrvhost.exe", L"MsMpEng.exe",   L"NisSrv.exe",      L"SearchIndexer.exe", L"searchprotocolhost.exe",
        L"searchfilterhost.exe"};
    for (const wchar_t* name : names) EXPECT_TRUE(IsProtectedProcessName(name)) << name;
    // "explorer" without its extension and "system.exe" fail, so matching is on the whole name
    // rather than a stem or prefix. The empty name and the "PID <id>" fallback name are never
    // protected either.
    for (const wchar_t* name : {L"game.exe", L"explorer", L"system.exe", L"", L"PID 1234"})
        EXPECT_FALSE(IsProtectedProcessName(name)) << name;
}

TEST(LockRules, ClosableDecision) {
    struct Case {
        const char* name;
        uint32_t pid;
        bool other_session;
        uint32_t app_type;
        const wchar_t* process_name;
        bool closable;
    };
    // Each case changes one input away from the plain program. Ids 0 to 4 are refused and 5 is
    // allowed, so the boundary sits between them. App type 0 with a "PID" name stays closable.
    const Case cases[] = {
        {"plain program", 1234, false, 1, L"editor.exe", true},
        {"unknown process found by the file system", 1234, false, 0, L"PID 1234", true},
        {"ids below five", 4, false, 0, L"editor.exe", false},
        {"id five is a process", 5, false, 0, L"editor.exe", true},
        {"other session", 1234, true, 0, L"editor.exe", false},
        {"service", 1234, false, kRmAppTypeService, L"editor.exe", false},
        {"explorer type", 1234, false, kRmAppTypeExplorer, L"shell.exe", false},
        {"critical to the system", 1234, false, kRmAppTypeCritical, L"editor.exe", false},
        {"protected name", 1234, false, 0, L"svchost.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClosableProcess(c.pid, c.other_session, c.app_type, c.process_name), c.closable) << c.name;
}

// Describes processes from a table instead of the system: name by id, closable by the real rule.
struct FakeSystem {
    // Ids missing here act like processes that cannot be opened: no image path, and the name falls
    // back to the app name, then to "PID <id>".
    std::map<uint32_t, std::wstring> images;  // ids whose process "can be opened"
    // Read with operator[] in the describer, so an id not listed counts as the same session.
    std::map<uint32_t, bool> other_session;
    int calls = 0;

    DescribeFn Describer() {
        // Captures this, so the FakeSystem must outlive every call of the returned function.
        return [this](LockingProgram* record, const std::wstring& app_name, uint32_t app_type, uint64_t start_time) {
            ++calls;
            record->start_time = start_time;
            auto image = images.find(record->pid);
            if (image != images.end()) record->image_path = L"C:\\bin\\" + image->second;
            // An image name wins over the app name, which is why pid 40 comes out as b.exe rather
            // than "Program B".
            record->name = image != images.end() ? image->second
                           : !app_name.empty()   ? app_name
                                                 : L"PID " + std::to_wstring(record->pid);
            record->closable = IsClosableProcess(record->pid, other_session[record->pid], app_type, record->name);
        };
    }
};

TEST(LockRules, MergeAndOrder) {
    FakeSystem system;
    system.images = {{20, L"a.exe"}, {30, L"svchost.exe"}, {40, L"b.exe"}, {50, L"c.exe"}, {99, L"patcher.exe"}};
    system.other_session[60] = true;
    std::map<uint32_t, RestartManagerProcess> rm;
    rm[40] = {L"Program B", 777, 1};
    rm[50] = {L"Shell", 0, kRmAppTypeExplorer};
    rm[99] = {L"Patcher", 0, 1};
    // 40 is reported by both sources, 20 twice by the file system; 99 is our own process.
    const std::vector<uint32_t> fs = {70, 20, 40, 3, 30, 20, 60, 99};

    // Pid 99 is passed as our own, so it is dropped even though both sources report it. Pids 20
    // and 40 collapse to one record each, leaving 7 pids, each described once. Closable: 70
    // (unknown to both, "PID 70"), 40 and 20. Not closable: 3 (below five), 30 (protected name),
    // 50 (Explorer type) and 60 (other session).
    const std::vector<LockingProgram> found = CollectLockingPrograms(rm, fs, 99, system.Describer());

    // Closable in descending id order (70, 40, 20), then the others ascending (3, 30, 50, 60).
    const uint32_t order[] = {70, 40, 20, 3, 30, 50, 60};
    ASSERT_EQ(found.size(), 7u);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].pid, order[i]) << i;
    EXPECT_EQ(system.calls, 7);
    EXPECT_EQ(found[0].name, L"PID 70");
    EXPECT_TRUE(found[0].closable);
    EXPECT_EQ(found[1].name, L"b.exe");
    // The start time 777 comes from pid 40's Restart Manager record.
    EXPECT_EQ(found[1].start_time, 777u);
    EXPECT_FALSE(found[3].closable);  // pid 3
    EXPECT_EQ(found[4].name, L"svchost.exe");
    EXPECT_FALSE(found[5].closable);  // Explorer by type
    EXPECT_EQ(found[6].name, L"PID 60");
    EXPECT_FALSE(found[6].closable);  // another session
}

// A found record matches a fresh holder with the same pid when the start times agree or either one
// is zero. On a match, the start time returned is the one that is known.
TEST(LockRules, OnlyAHolderThatStillHoldsTheFilesIsClosed) {
    auto holder = [](uint32_t pid, uint64_t start_time) {
        LockingProgram p;
        p.pid = pid;
        p.start_time = start_time;
        p.name = L"editor.exe";
        p.closable = true;
        return p;
    };
    struct Case {
        const char* name;
        LockingProgram found;                // as shown in the question
        std::vector<LockingProgram> holders;  // found again just before closing
        bool still_holding;
        uint64_t start_time;  // of the record to close
    };
    const Case cases[] = {
        {"the same program", holder(40, 777), {holder(30, 5), holder(40, 777)}, true, 777},
        {"let go of the files", holder(40, 777), {holder(30, 5)}, false, 0},
        {"nobody holds them any more", holder(40, 777), {}, false, 0},
        {"its id now belongs to another holder", holder(40, 777), {holder(40, 900)}, false, 0},
        // The first look could not read the start time; the holder found now is the one to close.
        {"start time known only now", holder(40, 0), {holder(40, 900)}, true, 900},
        {"start time known only before", holder(40, 777), {holder(40, 0)}, true, 777},
        {"start time still unknown", holder(40, 0), {holder(40, 0)}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockingProgram current;
        // Set to a value no case expects, so a success that left current untouched would fail the
        // pid check.
        current.pid = 1;
        ASSERT_EQ(FindCurrentHolder(c.found, c.holders, &current), c.still_holding);
        if (c.still_holding) {
            EXPECT_EQ(current.pid, c.found.pid);
            EXPECT_EQ(current.start_time, c.start_time);
        }
    }
}

// An own pid that is the only one reported leaves nothing, and the describer is never called.
TEST(LockRules, NoSourcesNoPrograms) {
    FakeSystem system;
    EXPECT_TRUE(CollectLockingPrograms({}, {}, 1, system.Describer()).empty());
    EXPECT_TRUE(CollectLockingPrograms({}, {7}, 7, system.Describer()).empty());
    EXPECT_EQ(system.calls, 0);
}

}  // namespace
}  // namespace qn
