// The pieces of the entry sequence that a whole patcher cannot show quickly: the single-instance table with
// short waits (a previous instance that ends in time, one that never ends, one whose mutex this user may not
// open) and the leftover cleanup of a self-update.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "app/startup.h"
#include "base/handles.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace qn::test {
namespace {

std::wstring UniqueMutexName(const wchar_t* what) {
    static int counter = 0;
    return L"Local\\qn_startup_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + what + L"_" +
           std::to_wstring(++counter);
}

// Another patcher's mutex, owned by a thread of its own (mutexes belong to threads, and the thread under test
// would simply own it again). After `hold_ms` the holder releases it or, with `abandon`, ends without
// releasing it; a holder told to hold "forever" lets go when the test is over.
class MutexHolder {
public:
    MutexHolder(const std::wstring& name, DWORD hold_ms, bool abandon) {
        thread_ = std::thread([this, name, hold_ms, abandon] {
            UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
            owned_ = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
            ready_.Set();
            done_.Wait(hold_ms);
            if (!abandon) ReleaseMutex(mutex.get());
        });
        ready_.Wait(INFINITE);
    }
    ~MutexHolder() {
        done_.Set();
        thread_.join();
    }
    bool owned() const { return owned_; }

private:
    Event ready_;
    Event done_;
    bool owned_ = false;
    std::thread thread_;
};

// True when a thread other than the caller can take the mutex at once: nobody (or only the caller) owns it.
bool FreeForOthers(HANDLE mutex) {
    bool free = false;
    std::thread([&] {
        const DWORD result = WaitForSingleObject(mutex, 0);
        free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (free) ReleaseMutex(mutex);
    }).join();
    return free;
}

// A mutex whose empty access list lets nobody else open it, as an elevated patcher's is to a normal one.
class LockedMutex {
public:
    explicit LockedMutex(const std::wstring& name) {
        InitializeAcl(&acl_, sizeof(acl_), ACL_REVISION);
        SECURITY_DESCRIPTOR descriptor;
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, &acl_, FALSE);
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};
        handle_.reset(CreateMutexW(&attributes, FALSE, name.c_str()));
    }
    explicit operator bool() const { return static_cast<bool>(handle_); }
    void Close() { handle_.reset(); }

private:
    ACL acl_;
    UniqueHandle handle_;
};

// For the cases that must wait in vain.
constexpr InstanceWaits kShortWaits = {400, 5, 50};
// For the others: a start that must not wait, or whose wait ends early, would take far longer than any slow
// host needs if it waited in vain.
constexpr InstanceWaits kLongWaits = {30000, 300, 100};
constexpr ULONGLONG kNoWaitMs = 5000;

TEST(InstanceMutex, TableOfTheOtherInstance) {
    struct Case {
        const char* name;
        bool other_holds;
        DWORD other_holds_ms;  // then it lets go (INFINITE: until the case is over)
        bool other_abandons;
        bool wait_for_previous;
        InstanceResult expected;
    };
    const Case cases[] = {
        {"nobody holds it", false, 0, false, false, InstanceResult::Owner},
        {"plain start while another runs", true, INFINITE, false, false, InstanceResult::OtherActive},
        {"updated start, the old one ends in time", true, 150, false, true, InstanceResult::Owner},
        {"updated start, the old one ends without releasing", true, 150, true, true, InstanceResult::Owner},
        {"updated start, the old one lives on", true, INFINITE, false, true, InstanceResult::OtherActive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring name = UniqueMutexName(L"table");
        std::unique_ptr<MutexHolder> other;
        if (c.other_holds) {
            other = std::make_unique<MutexHolder>(name, c.other_holds_ms, c.other_abandons);
            ASSERT_TRUE(other->owned());
        }
        HANDLE mutex = nullptr;
        const ULONGLONG started = GetTickCount64();
        const bool waits_in_vain = c.wait_for_previous && c.other_holds_ms == INFINITE;
        EXPECT_EQ(AcquireInstanceMutex(name, c.wait_for_previous, &mutex, waits_in_vain ? kShortWaits : kLongWaits),
                  c.expected);
        const ULONGLONG took = GetTickCount64() - started;
        UniqueHandle owned(mutex);
        if (c.expected == InstanceResult::Owner) {
            ASSERT_TRUE(owned);
            EXPECT_FALSE(FreeForOthers(owned.get())) << "the mutex must be held for the whole run";
            ReleaseMutex(owned.get());
        } else {
            EXPECT_FALSE(owned);
        }
        // Giving up without waiting is immediate, a wait ends with the previous instance, and waiting in vain
        // takes the whole wait.
        if (waits_in_vain) {
            EXPECT_GE(took, kShortWaits.previous_exit_ms - 20);
        } else {
            EXPECT_LT(took, kNoWaitMs);
        }
    }
}

TEST(InstanceMutex, MutexOfOtherRightsIsRetriedOnlyWhenWaitingForThePrevious) {
    const std::wstring name = UniqueMutexName(L"denied");
    LockedMutex elevated(name);
    ASSERT_TRUE(elevated);
    HANDLE mutex = nullptr;
    {
        SetLastError(0);
        UniqueHandle probe(CreateMutexW(nullptr, TRUE, name.c_str()));
        ASSERT_FALSE(probe);
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }

    ULONGLONG started = GetTickCount64();
    EXPECT_EQ(AcquireInstanceMutex(name, false, &mutex, kLongWaits), InstanceResult::OtherActive);
    EXPECT_LT(GetTickCount64() - started, kNoWaitMs) << "a plain start gives up at once";

    started = GetTickCount64();
    EXPECT_EQ(AcquireInstanceMutex(name, true, &mutex, kShortWaits), InstanceResult::OtherActive);
    EXPECT_GE(GetTickCount64() - started, kShortWaits.access_denied_retries * kShortWaits.retry_pause_ms - 20);
    EXPECT_EQ(mutex, nullptr);

    // The elevated instance ends during the retries: the new one takes over the folder.
    std::thread ends([&] {
        Sleep(120);
        elevated.Close();
    });
    EXPECT_EQ(AcquireInstanceMutex(name, true, &mutex, kLongWaits), InstanceResult::Owner);
    ends.join();
    UniqueHandle owned(mutex);
    EXPECT_TRUE(owned);
}

TEST(InstanceMutex, NameTakenByAnotherKindOfObjectRunsUnprotected) {
    const std::wstring name = UniqueMutexName(L"event");
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(event);
    for (bool wait : {false, true}) {
        HANDLE mutex = nullptr;
        EXPECT_EQ(AcquireInstanceMutex(name, wait, &mutex, kShortWaits), InstanceResult::Unprotected);
        EXPECT_EQ(mutex, nullptr);
    }
}

// A top-level window of the patcher's main window class, standing in for another patcher's window.
class MainClassWindow {
public:
    MainClassWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QuenlorWnd";
        RegisterClassW(&wc);  // already registered by an earlier window: fine
        window = CreateWindowExW(WS_EX_APPWINDOW, L"QuenlorWnd", L"Rilvane Online", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 100, 100, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~MainClassWindow() { DestroyWindow(window); }
    HWND window;
};

TEST(InstanceWindow, OnlyTheWindowOfTheSameFolderIsRaised) {
    const std::wstring folder_a = UniqueMutexName(L"game_a");
    const std::wstring folder_b = UniqueMutexName(L"game_b");
    MainClassWindow game_a;
    MainClassWindow game_b;  // the newer one: first in the z-order, the one a search by class alone finds
    ASSERT_TRUE(game_a.window && game_b.window);
    GlobalAtom mark_a = MarkInstanceWindow(game_a.window, folder_a);
    GlobalAtom mark_b = MarkInstanceWindow(game_b.window, folder_b);
    ASSERT_TRUE(mark_a && mark_b);
    ShowWindow(game_a.window, SW_MINIMIZE);
    ShowWindow(game_b.window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(game_a.window) && IsIconic(game_b.window));

    RaiseOtherInstance(folder_a);
    EXPECT_FALSE(IsIconic(game_a.window));
    EXPECT_TRUE(IsIconic(game_b.window));

    // A folder whose patcher has no window up: nothing is raised, not even a window of the class.
    ShowWindow(game_a.window, SW_MINIMIZE);
    RaiseOtherInstance(UniqueMutexName(L"no_window"));
    EXPECT_TRUE(IsIconic(game_a.window));
    EXPECT_TRUE(IsIconic(game_b.window));
}

// Restores the current directory when the test ends.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& path) {
        wchar_t old[MAX_PATH * 2] = {};
        GetCurrentDirectoryW(MAX_PATH * 2, old);
        old_ = old;
        SetCurrentDirectoryW(path.c_str());
    }
    ~CurrentDirectory() { SetCurrentDirectoryW(old_.c_str()); }

private:
    std::wstring old_;
};

TEST(Leftovers, BothOldExecutablesGoEvenWhileTheOldProcessStillHoldsOne) {
    TempDir game;
    const std::wstring exe = game.File(L"Rilvane Yama.exe");
    const std::wstring temp = game.File(L"temp");
    ASSERT_TRUE(CreateDirectories(temp));
    const std::wstring in_temp = JoinPath(temp, L"Rilvane Yama.exe.old");
    const std::wstring beside = exe + L".old";
    const std::wstring unrelated = JoinPath(temp, L"Other.exe.old");
    for (const std::wstring& path : {in_temp, beside, unrelated}) ASSERT_TRUE(WriteTestFile(path, "MZ"));
    // A read-only copy (unpacked from an archive, say) goes too.
    ASSERT_TRUE(SetFileAttributesW(beside.c_str(), FILE_ATTRIBUTE_READONLY));

    // The old process still has its file open for a moment.
    UniqueHandle held(CreateFileW(in_temp.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    ASSERT_TRUE(held);
    ASSERT_FALSE(DeleteFileW(in_temp.c_str()));
    std::thread exits([&] {
        Sleep(300);
        held.reset();
    });
    RemoveLeftoverExecutables(exe, temp);
    exits.join();
    EXPECT_FALSE(FileExists(in_temp));
    EXPECT_FALSE(FileExists(beside));
    EXPECT_TRUE(FileExists(unrelated));
}

TEST(Leftovers, WithoutItsOwnPathNothingOfTheCurrentFolderIsDeleted) {
    TempDir somewhere;
    CurrentDirectory inside(somewhere.path());
    const std::wstring files[] = {somewhere.File(L".old"), somewhere.File(L"temp.old")};
    for (const std::wstring& path : files) ASSERT_TRUE(WriteTestFile(path, "the user's"));
    RemoveLeftoverExecutables(L"", JoinPath(L"", L"temp"));
    for (const std::wstring& path : files) EXPECT_TRUE(FileExists(path)) << WideToUtf8(path);
}

}  // namespace
}  // namespace qn::test
