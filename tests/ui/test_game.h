// What the stand-in game (qn_test_game.exe) reports about how it was started: it writes its process id,
// command line and working folder to %QN_TEST_GAME_OUT% and then sets the event %QN_TEST_GAME_EVENT%.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace qn::test {

struct GameRecord {
    std::wstring command_line;
    std::wstring directory;
};

// Reads and removes the record of a game whose event has been set, re-arms the event, and waits for that
// game to end so that its folder can be removed.
inline bool TakeGameRecord(HANDLE reported, const std::wstring& record_path, GameRecord* record) {
    ResetEvent(reported);
    const std::vector<std::string> lines = SplitLines(ReadTestFile(record_path));
    DeleteFileW(record_path.c_str());
    if (lines.size() < 3) return false;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(lines[0]))));
    if (process) WaitForSingleObject(process.get(), 20000);
    record->command_line = Utf8ToWide(lines[1]);
    record->directory = Utf8ToWide(lines[2]);
    return true;
}

}  // namespace qn::test
