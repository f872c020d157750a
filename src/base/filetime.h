#pragma once
// A FILETIME as the one 64-bit number (100 ns steps since 1601) that the check cache keeps as a file's
// last-write time and the files-in-use code keeps as a process's start time. Windows build only.

#include <windows.h>

#include <cstdint>

namespace qn {

inline uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace qn
